#include "server/discovery.h"

#include <algorithm>

#include "common/text.h"

namespace pgdynip {

std::vector<std::string> postgresServices(const std::vector<std::string>& names) {
  std::vector<std::string> services;
  for (const std::string& name : names)
    if (contains(name, "postgresql-")) services.push_back(name);
  return services;
}

bool isThisMachine(std::string_view host, std::string_view machineName) {
  std::string name = asciiLower(trimmed(host));
  return name.empty() || name == "localhost" || name == "::1" || name.starts_with('/') ||
         (isDottedIPv4(name) && name.starts_with("127.")) || (!machineName.empty() && name == asciiLower(machineName));
}

int portFromPostmasterPid(std::string_view text) {
  std::vector<std::string> lines = splitLines(text);
  return lines.size() < 4 ? 0 : toInt32OrZero(trimmed(lines[3]));
}

size_t chooseServer(const std::vector<std::string>& postmasterPids, const ConnectionTarget& target,
                    std::string_view machineName) {
  if (isThisMachine(target.host, machineName)) {
    const int port = target.port < 1 ? 5432 : target.port;
    for (size_t i = postmasterPids.size(); i-- > 0;)
      if (portFromPostmasterPid(postmasterPids[i]) == port) return i;
  }
  return postmasterPids.size() - 1;
}

std::string withoutDeletedMark(std::string_view executableLink) {
  constexpr std::string_view mark = " (deleted)";
  if (executableLink.ends_with(mark)) executableLink.remove_suffix(mark.size());
  return std::string(executableLink);
}

void parseServiceCommandLine(const std::string& SP, std::string& PAPPDIR, std::string& PDATAFILEDIR) {
  PAPPDIR.clear();
  PDATAFILEDIR.clear();
  size_t exe = SP.find(".exe");
  if (exe == std::string::npos) return;
  PAPPDIR = withoutAll(SP.substr(0, exe + 5), '"');

  size_t option = SP.find("-d ");
  if (option == std::string::npos) return;
  std::string rest = SP.substr(option + 3);
  size_t end;
  if (!rest.empty() && rest[0] == '"') {
    end = rest.find('"', 1);
    if (end != std::string::npos) ++end;
  } else {
    end = 0;
    while (end < rest.size() && !isBlankChar(rest[end])) ++end;
  }
  PDATAFILEDIR = withoutAll(rest.substr(0, end), '"');
}

static std::string withDelimiter(std::string path, char delimiter) {
  if (path.empty() || (path.back() != '\\' && path.back() != '/')) path += delimiter;
  return path;
}

InstallationPaths deriveInstallationPaths(const std::string& PAPPDIR, const std::string& PDATAFILEDIR,
                                          std::string_view separators, char delimiter) {
  size_t last = PAPPDIR.find_last_of(separators);
  std::string program = last == std::string::npos ? std::string() : PAPPDIR.substr(0, last + 1);
  return {withDelimiter(program, delimiter), withDelimiter(PDATAFILEDIR, delimiter)};
}

static std::string normalisedName(std::string_view name) {
  std::string out = asciiLower(name);
  for (char& c : out)
    if (c == '-') c = '_';
  return out;
}

static bool takeAssignment(std::string_view assignment, std::string_view name, std::string& value) {
  size_t equals = assignment.find('=');
  if (equals == std::string_view::npos || normalisedName(assignment.substr(0, equals)) != name) return false;
  value = std::string(assignment.substr(equals + 1));
  return true;
}

std::string settingFromArguments(const std::vector<std::string>& arguments, std::string_view name) {
  std::string value;
  for (size_t i = 0; i < arguments.size(); ++i) {
    std::string_view argument = arguments[i];
    if (argument == "-c" && i + 1 < arguments.size())
      takeAssignment(arguments[++i], name, value);
    else if (argument.starts_with("--"))
      takeAssignment(argument.substr(2), name, value);
    else if (argument.starts_with("-c"))
      takeAssignment(argument.substr(2), name, value);
  }
  return value;
}

// Reads one configuration value starting at `text`: quoted, or up to a blank or "#".
static std::string configValue(std::string_view text) {
  std::string value;
  if (text.empty() || text[0] != '\'') {
    size_t end = 0;
    while (end < text.size() && !isBlankChar(text[end]) && text[end] != '#') ++end;
    return std::string(text.substr(0, end));
  }
  for (size_t i = 1; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size()) {
      value += text[++i];
    } else if (text[i] == '\'') {
      if (i + 1 < text.size() && text[i + 1] == '\'') {
        value += '\'';
        ++i;
      } else {
        break;
      }
    } else {
      value += text[i];
    }
  }
  return value;
}

struct ConfigEntry {
  std::string name;  ///< lower case, as the server compares names
  std::string value;
};

// The "name = value" and "name value" lines of a configuration text, in order.
static std::vector<ConfigEntry> configEntries(std::string_view text) {
  std::vector<ConfigEntry> entries;
  for (const std::string& rawLine : splitLines(text)) {
    std::string line = trimmed(rawLine);
    size_t nameEnd = 0;
    while (nameEnd < line.size() && !isBlankChar(line[nameEnd]) && line[nameEnd] != '=') ++nameEnd;
    if (nameEnd == 0 || line[0] == '#') continue;
    std::string rest = trimmed(line.substr(nameEnd));
    if (!rest.empty() && rest[0] == '=') rest = trimmed(rest.substr(1));
    entries.push_back({normalisedName(line.substr(0, nameEnd)), configValue(rest)});
  }
  return entries;
}

std::string settingFromConfigText(std::string_view text, std::string_view name) {
  std::string value;
  for (const ConfigEntry& entry : configEntries(text))
    if (entry.name == name) value = entry.value;
  return value;
}

static bool isAbsolutePath(std::string_view path) {
  if (path.starts_with('/')) return true;
  return kPathDelimiter == '\\' && (path.starts_with('\\') || (path.size() > 1 && path[1] == ':'));
}

// `path` as the server reads it from a file in `includingFile`: relative paths
// start in that file's directory.
static std::string includedPath(const std::string& includingFile, const std::string& path) {
  if (isAbsolutePath(path)) return path;
  size_t last = includingFile.find_last_of(kPathSeparators);
  return (last == std::string::npos ? std::string() : includingFile.substr(0, last + 1)) + path;
}

// The server refuses to nest configuration files deeper than this.
constexpr int kMaxConfigDepth = 10;

static void readSetting(const std::string& path, std::string_view name, const ConfigFiles& files, int depth,
                        std::string& value);

static void readSettingInDirectory(const std::string& directory, std::string_view name, const ConfigFiles& files,
                                   int depth, std::string& value) {
  std::vector<std::string> names = files.list(directory);
  std::sort(names.begin(), names.end());
  for (const std::string& file : names)
    if (file.ends_with(".conf") && !file.starts_with('.'))
      readSetting(withDelimiter(directory, kPathDelimiter) + file, name, files, depth, value);
}

static void readSetting(const std::string& path, std::string_view name, const ConfigFiles& files, int depth,
                        std::string& value) {
  if (depth > kMaxConfigDepth) return;
  std::optional<std::string> text = files.read(path);
  if (!text) return;
  for (const ConfigEntry& entry : configEntries(*text)) {
    if (entry.name == "include" || entry.name == "include_if_exists")
      readSetting(includedPath(path, entry.value), name, files, depth + 1, value);
    else if (entry.name == "include_dir")
      readSettingInDirectory(includedPath(path, entry.value), name, files, depth + 1, value);
    else if (entry.name == name)
      value = entry.value;
  }
}

std::string settingFromConfigFile(const std::string& path, std::string_view name, const ConfigFiles& files) {
  std::string value;
  readSetting(path, name, files, 1, value);
  return value;
}

}  // namespace pgdynip
