#include "app/server_check.h"

#include <filesystem>
#include <system_error>

#include "system/codepage.h"
#include "common/text.h"

namespace pgdynip {

namespace {

std::string comparablePath(std::string path, bool ignoreCase) {
  if (ignoreCase) {
    // The server writes its paths with "/", discovery takes them from the
    // service's command line, with "\", lower-cased.
    for (char& c : path)
      if (c == '/') c = '\\';
    path = ansiLower(path);
  }
  while (path.size() > 1 && (path.back() == '/' || path.back() == '\\')) path.pop_back();
  return path;
}

bool sameEntry(const std::string& a, const std::string& b) {
  std::error_code error;
  return std::filesystem::equivalent(std::filesystem::path(a), std::filesystem::path(b), error) && !error;
}

void addDifference(std::string& line, const char* setting, const std::string& server, const std::string& found) {
  line += line.empty() ? "pg_hba.conf left alone: the server reached has " : "; ";
  line += std::string(setting) + " " + server + ", discovery found " + found;
}

}  // namespace

bool samePath(const std::string& a, const std::string& b, bool ignoreCase) {
  return comparablePath(a, ignoreCase) == comparablePath(b, ignoreCase) || sameEntry(a, b);
}

std::string settingsDisagreement(const ServerSettings& server, const InstallationPaths& paths,
                                 const ServerFacts& facts, bool ignoreCase) {
  if (!server.readable) return "";
  std::string line;
  if (!samePath(server.dataDirectory, paths.dataDirectory, ignoreCase))
    addDifference(line, "data_directory", server.dataDirectory, paths.dataDirectory);
  if (!samePath(server.hbaFile, facts.hbaFile, ignoreCase))
    addDifference(line, "hba_file", server.hbaFile, facts.hbaFile);
  if (facts.port != 0 && toInt32OrZero(server.port) != facts.port)
    addDifference(line, "port", server.port, std::to_string(facts.port));
  return line;
}

}  // namespace pgdynip
