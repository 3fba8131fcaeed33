#include "server/discovery.h"

#include "common/text.h"

namespace pgdynip {

std::string chooseService(const std::vector<std::string>& names) {
  std::string chosen;
  for (const std::string& name : names)
    if (name.find("postgresql-") != std::string::npos) chosen = name;
  return chosen;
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

std::string settingFromConfigText(std::string_view text, std::string_view name) {
  std::string value;
  for (const std::string& rawLine : splitLines(text)) {
    std::string line = trimmed(rawLine);
    size_t nameEnd = 0;
    while (nameEnd < line.size() && !isBlankChar(line[nameEnd]) && line[nameEnd] != '=') ++nameEnd;
    if (nameEnd == 0 || line[0] == '#' || normalisedName(line.substr(0, nameEnd)) != name) continue;
    std::string rest = trimmed(line.substr(nameEnd));
    if (!rest.empty() && rest[0] == '=') rest = trimmed(rest.substr(1));
    value = configValue(rest);
  }
  return value;
}

}  // namespace pgdynip
