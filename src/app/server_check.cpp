#include "app/server_check.h"

#include <filesystem>
#include <string_view>
#include <system_error>

#include "system/codepage.h"
#include "common/text.h"

namespace pgdynip {

namespace {

// The path with "/" between its parts: empty and "." parts dropped, so that a
// trailing or doubled delimiter makes no difference.
std::string comparablePath(const std::string& path, bool ignoreCase) {
  // The server writes its paths with "/", discovery on Windows takes them from
  // the service's command line, with "\", lower-cased.
  const std::string text = ignoreCase ? ansiLower(path) : path;
  const char* separators = ignoreCase ? "/\\" : "/";
  std::string out = !text.empty() && std::string_view(separators).find(text[0]) != std::string_view::npos ? "/" : "";
  for (size_t start = 0; start <= text.size();) {
    size_t end = text.find_first_of(separators, start);
    if (end == std::string::npos) end = text.size();
    const std::string part = text.substr(start, end - start);
    if (!part.empty() && part != ".") {
      if (!out.empty() && out.back() != '/') out += '/';
      out += part;
    }
    start = end + 1;
  }
  return out;
}

bool sameEntry(const std::string& a, const std::string& b) {
  try {
    std::error_code error;
    return std::filesystem::equivalent(std::filesystem::path(a), std::filesystem::path(b), error) && !error;
  } catch (...) {
    // A text the path type cannot convert names nothing it can compare.
    return false;
  }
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
  std::string line;
  if (server.dataDirectory && !samePath(*server.dataDirectory, paths.dataDirectory, ignoreCase))
    addDifference(line, "data_directory", *server.dataDirectory, paths.dataDirectory);
  if (server.hbaFile && !samePath(*server.hbaFile, facts.hbaFile, ignoreCase))
    addDifference(line, "hba_file", *server.hbaFile, facts.hbaFile);
  if (server.port && facts.port != 0 && toInt32OrZero(*server.port) != facts.port)
    addDifference(line, "port", *server.port, std::to_string(facts.port));
  return line;
}

}  // namespace pgdynip
