#include "server/discovery.h"

#include <algorithm>

#include "common/error.h"
#include "common/ipv6_address.h"
#include "common/text.h"

namespace pgdynip {

static bool isSeparator(char c) { return c == '/' || (kPathDelimiter == '\\' && c == '\\'); }

// The server's test: from a separator, or (Windows) a drive letter, a colon and a separator.
static bool isAbsolutePath(std::string_view path) {
  if (!path.empty() && isSeparator(path[0])) return true;
  return kPathDelimiter == '\\' && path.size() > 2 && path[1] == ':' && isSeparator(path[2]);
}

std::vector<std::string> postgresServices(const std::vector<std::string>& names) {
  std::vector<std::string> services;
  for (const std::string& name : names)
    if (contains(name, "postgresql-")) services.push_back(name);
  return services;
}

// The client library's test of a socket path, which is the server's test of an absolute path.
bool isSocketFolder(std::string_view host) { return host.starts_with('@') || isAbsolutePath(host); }

// The address text the host spells, in the form the machine's list holds: a
// strict dotted IPv4 address as it stands, an IPv6 address canonical, an IPv4
// address mapped into IPv6 as its IPv4 form; empty for any other text.
static std::string addressSpelled(std::string_view host) {
  if (isDottedIPv4(host)) return std::string(host);
  const std::optional<IPv6Bytes> bytes = parseIPv6(host);
  if (!bytes) return {};
  if (ipv6Kind(*bytes) == IPv6Kind::IPv4Mapped) return addressText(bytes->data() + 12, 4);
  return formatIPv6(*bytes);
}

static bool isMachineAddress(const std::string& address, const ThisMachine& machine) {
  if (address.empty()) return false;
  if (address == "::1" || address.starts_with("127.")) return true;
  return std::find(machine.addresses.begin(), machine.addresses.end(), address) != machine.addresses.end();
}

static bool isMachineName(std::string_view host, const ThisMachine& machine) {
  const std::string name = asciiLower(host);
  return name == "localhost" || (!machine.name.empty() && name == asciiLower(machine.name));
}

bool needsLookUp(std::string_view host, const ThisMachine& machine) {
  return !isBlank(host) && !isSocketFolder(host) && addressSpelled(host).empty() && !isMachineName(host, machine);
}

bool isThisMachine(std::string_view host, const ThisMachine& machine, const std::vector<std::string>& nameAddresses) {
  if (isBlank(host) || isSocketFolder(host) || isMachineName(host, machine)) return true;
  const std::string address = addressSpelled(host);
  if (!address.empty()) return isMachineAddress(address, machine);
  if (nameAddresses.empty()) return false;
  for (const std::string& answer : nameAddresses)
    if (!isMachineAddress(addressSpelled(answer), machine)) return false;
  return true;
}

int portFromPostmasterPid(std::string_view text) {
  std::vector<std::string> lines = splitLines(text);
  return lines.size() < 4 ? 0 : toInt32OrZero(trimmed(lines[3]));
}

size_t chooseServer(const std::vector<std::string>& postmasterPids, const ConnectionTarget& target,
                    bool targetOnThisMachine) {
  if (targetOnThisMachine) {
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

// The settings a server's command line gives ("-c name=value", "--name=value") and
// its -D, read as the server's getopt reads them.
struct ServerArguments {
  std::string dataOption;
  std::vector<std::pair<std::string, std::string>> settings;  ///< names normalised, in order

  std::string setting(std::string_view name) const {
    std::string value;
    for (const auto& [settingName, settingValue] : settings)
      if (settingName == name) value = settingValue;
    return value;
  }
};

// The postmaster's options that take a value ("B:bc:C:D:d:EeFf:h:ijk:lN:nOPp:r:S:sTt:W:-:").
constexpr std::string_view kOptionsWithValue = "BcCDdfhkNprStW-";

static void takeOption(char option, const std::string& value, ServerArguments& out) {
  if (option == 'D') {
    out.dataOption = value;
  } else if (option == 'c' || option == '-') {
    size_t equals = value.find('=');
    if (equals != std::string::npos)
      out.settings.push_back({normalisedName(value.substr(0, equals)), value.substr(equals + 1)});
  }
}

static ServerArguments serverArguments(const std::vector<std::string>& arguments) {
  ServerArguments out;
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument == "--") break;
    if (argument.size() < 2 || argument[0] != '-') continue;
    for (size_t at = 1; at < argument.size(); ++at) {
      char option = argument[at];
      if (kOptionsWithValue.find(option) == std::string_view::npos) continue;
      if (at + 1 < argument.size())
        takeOption(option, argument.substr(at + 1), out);
      else if (i + 1 < arguments.size())
        takeOption(option, arguments[++i], out);
      break;
    }
  }
  return out;
}

std::string settingFromArguments(const std::vector<std::string>& arguments, std::string_view name) {
  return serverArguments(arguments).setting(name);
}

// Appends the character the escape after a backslash at `at` stands for, as the
// server reads it: \b \f \n \r \t, up to three octal digits, or the character
// itself (so "C:\data" is "C:data"); the index of the escape's last character.
static size_t unescaped(std::string_view text, size_t at, std::string& value) {
  static constexpr std::string_view letters = "bfnrt", meanings = "\b\f\n\r\t";
  if (size_t letter = letters.find(text[at]); letter != std::string_view::npos) {
    value += meanings[letter];
    return at;
  }
  if (text[at] < '0' || text[at] > '7') {
    value += text[at];
    return at;
  }
  int code = 0;
  size_t end = at;
  while (end < text.size() && end < at + 3 && text[end] >= '0' && text[end] <= '7')
    code = code * 8 + (text[end++] - '0');
  value += static_cast<char>(code);
  return end - 1;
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
      i = unescaped(text, i + 1, value);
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

// The path without "." parts, repeated separators or a trailing separator, its parts
// joined by the platform's delimiter. ".." stays: the file system resolves it,
// through links, as it does for the server.
static std::string canonicalPath(std::string_view path) {
  std::string out;
  size_t at = 0;
  if (kPathDelimiter == '\\' && path.size() > 1 && path[1] == ':') {
    out = path.substr(0, 2);
    at = 2;
  }
  if (at < path.size() && isSeparator(path[at])) {
    out += kPathDelimiter;
    // A Windows network path keeps its two leading separators.
    if (kPathDelimiter == '\\' && at == 0 && path.size() > 1 && isSeparator(path[1])) out += kPathDelimiter;
  }
  const size_t root = out.size();
  while (at <= path.size()) {
    size_t end = at;
    while (end < path.size() && !isSeparator(path[end])) ++end;
    std::string_view part = path.substr(at, end - at);
    if (!part.empty() && part != ".") {
      if (out.size() > root) out += kPathDelimiter;
      out += part;
    }
    at = end + 1;
  }
  return out.empty() ? std::string(".") : out;
}

static std::string joinedPath(std::string_view directory, std::string_view name) {
  return canonicalPath(std::string(directory) + kPathDelimiter + std::string(name));
}

static Error configError(const std::string& detail) {
  return Error("Can't follow the server's configuration: " + detail);
}

// `path` as the server makes it absolute at start: against the directory it was started in.
static std::string absolutePath(const std::string& startDirectory, const std::string& path) {
  if (isAbsolutePath(path)) return canonicalPath(path);
  if (startDirectory.empty())
    throw configError("the directory the server was started in is unknown, and \"" + path + "\" is relative");
  return joinedPath(startDirectory, path);
}

// `path` as the server reads it from a file in `includingFile`: relative paths
// start in that file's directory.
static std::string includedPath(const std::string& includingFile, const std::string& path) {
  if (isAbsolutePath(path)) return canonicalPath(path);
  size_t last = includingFile.find_last_of(kPathSeparators);
  return last == std::string::npos ? canonicalPath(path) : joinedPath(includingFile.substr(0, last), path);
}

// The server refuses to nest configuration files deeper than this.
constexpr int kMaxConfigDepth = 10;

// One walk through a configuration file and the files it includes, collecting
// the settings in the order the server applies them.
class ConfigWalk {
 public:
  explicit ConfigWalk(const ConfigFiles& files) : files_(files) {}

  void file(const std::string& path, bool mustExist, int depth) {
    if (depth > kMaxConfigDepth)
      throw configError("could not open configuration file \"" + path + "\": maximum nesting depth exceeded");
    // The server stops such a loop at the depth limit; stopping at its first turn
    // keeps the reads to the loop's length.
    if (std::find(including_.begin(), including_.end(), path) != including_.end())
      throw configError("configuration file recursion in \"" + path + "\"");
    std::optional<std::string> text = files_.read(path);
    if (!text) {
      if (mustExist) throw configError("could not open configuration file \"" + path + "\"");
      return;
    }
    including_.push_back(path);
    for (ConfigEntry& entry : configEntries(*text)) {
      const bool include = entry.name == "include" || entry.name == "include_if_exists";
      if ((include || entry.name == "include_dir") && isBlank(entry.value))
        throw configError("empty configuration file name in \"" + path + "\"");
      if (include)
        file(includedPath(path, entry.value), entry.name == "include", depth + 1);
      else if (entry.name == "include_dir")
        directory(includedPath(path, entry.value), depth + 1);
      else
        settings_.push_back(std::move(entry));
    }
    including_.pop_back();
  }

  /// The last value of the setting `name` the walk has met; empty when none.
  std::string setting(std::string_view name) const {
    std::string value;
    for (const ConfigEntry& entry : settings_)
      if (entry.name == name) value = entry.value;
    return value;
  }

 private:
  void directory(const std::string& path, int depth) {
    std::optional<std::vector<std::string>> names = files_.list(path);
    if (!names) throw configError("could not open configuration directory \"" + path + "\"");
    std::sort(names->begin(), names->end());
    for (const std::string& name : *names)
      if (name.size() > 5 && name.ends_with(".conf") && !name.starts_with('.'))
        file(joinedPath(path, name), true, depth);
  }

  const ConfigFiles& files_;
  std::vector<std::string> including_;
  std::vector<ConfigEntry> settings_;
};

std::string settingFromConfigFile(const std::string& path, std::string_view name, const ConfigFiles& files) {
  ConfigWalk walk(files);
  walk.file(path, true, 0);
  return walk.setting(name);
}

// The first of the values that is not empty; empty when none.
static std::string firstGiven(std::initializer_list<std::string> values) {
  for (const std::string& value : values)
    if (!value.empty()) return value;
  return {};
}

ServerConfig serverConfig(const ServerStart& start, const ConfigFiles& files) {
  const ServerArguments arguments = serverArguments(start.arguments);
  ServerConfig config;
  const std::string given = firstGiven({arguments.dataOption, start.pgdata});
  if (!given.empty()) config.configDirectory = absolutePath(start.startDirectory, given);
  const std::string configFile = arguments.setting("config_file");
  if (!configFile.empty())
    config.configFile = absolutePath(start.startDirectory, configFile);
  else if (!config.configDirectory.empty())
    config.configFile = joinedPath(config.configDirectory, "postgresql.conf");
  else
    throw configError("the server was started with neither -D, PGDATA nor config_file");

  ConfigWalk main(files);
  main.file(config.configFile, true, 0);
  const std::string dataDirectory =
      firstGiven({arguments.setting("data_directory"), main.setting("data_directory"), config.configDirectory});
  if (dataDirectory.empty()) throw configError("\"" + config.configFile + "\" sets no data_directory");
  config.dataDirectory = absolutePath(start.startDirectory, dataDirectory);

  ConfigWalk automatic(files);
  automatic.file(joinedPath(config.dataDirectory, "postgresql.auto.conf"), false, 0);
  const std::string hba =
      firstGiven({arguments.setting("hba_file"), automatic.setting("hba_file"), main.setting("hba_file")});
  if (!hba.empty())
    config.hbaFile = absolutePath(start.startDirectory, hba);
  else if (!config.configDirectory.empty())
    config.hbaFile = joinedPath(config.configDirectory, "pg_hba.conf");
  else
    throw configError("\"" + config.configFile + "\" sets no hba_file");
  return config;
}

}  // namespace pgdynip
