/*
 * Splits a raw command line into arguments, reads one-letter and long options from them, and
 * decides up front whether the arguments ask for help or the version, or name an unknown option.
 * readOptionsInOrder turns the arguments into settings, kept in the order given. settingValue and
 * hasSetting read those settings. longFormArguments and serviceCommandLine write them back out in
 * the same order, either as long options or as one quoted command line for the service.
 */
#include "app/command_line.h"

#include "common/error.h"
#include "common/text.h"

namespace pgdynip {

static bool isArgumentBlank(char c) {
  unsigned char code = static_cast<unsigned char>(c);
  return code >= 1 && code <= 32;
}

// A double quote toggles the quoted state and is never copied, so blanks between quotes stay in
// the argument. Example: x "a b" c gives x, a b and c. A lone "" gives an empty argument.
std::vector<std::string> splitCommandLine(std::string_view commandLine) {
  std::vector<std::string> arguments;
  size_t i = 0;
  while (i < commandLine.size()) {
    while (i < commandLine.size() && isArgumentBlank(commandLine[i])) ++i;
    if (i >= commandLine.size()) break;
    std::string argument;
    bool quoted = false;
    for (; i < commandLine.size() && (quoted || !isArgumentBlank(commandLine[i])); ++i) {
      if (commandLine[i] == '"')
        quoted = !quoted;
      else
        argument += commandLine[i];
    }
    arguments.push_back(argument);
  }
  return arguments;
}

enum class OptionForm { None, Short, Long };

// Short is exactly "-" plus the letter. Long needs "--", and the key runs up to the first "=" (or
// to the end) and must equal the letter. Example: "--d=x" names d, while "--db" names nothing.
static OptionForm formNaming(const std::string& argument, char name) {
  if (argument.size() == 2 && argument[0] == '-' && argument[1] == name) return OptionForm::Short;
  if (argument.rfind("--", 0) != 0) return OptionForm::None;
  std::string key =
      argument.substr(2, argument.find('=') == std::string::npos ? std::string::npos : argument.find('=') - 2);
  return key == std::string(1, name) ? OptionForm::Long : OptionForm::None;
}

std::string optionValue(const std::vector<std::string>& arguments, char name) {
  // Scanning from the last argument backwards makes the last naming argument win. A trailing "-d"
  // with nothing after it yields an empty value.
  for (size_t i = arguments.size(); i-- > 0;) {
    switch (formNaming(arguments[i], name)) {
      case OptionForm::None:
        continue;
      case OptionForm::Short:
        return i + 1 < arguments.size() ? arguments[i + 1] : std::string();
      case OptionForm::Long: {
        size_t equals = arguments[i].find('=');
        return equals == std::string::npos ? std::string() : arguments[i].substr(equals + 1);
      }
    }
  }
  return {};
}

bool hasOption(const std::vector<std::string>& arguments, char name) {
  for (const std::string& argument : arguments)
    if (formNaming(argument, name) != OptionForm::None) return true;
  return false;
}

static bool isOptionLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Only the text before the first "=" is compared, so "--ipv6" and "--ipv6=64" both match.
bool isRuleOptionArgument(const std::string& argument) {
  const size_t equals = argument.find('=');
  const std::string key = argument.substr(0, equals);
  return key == "--ipv6" || key == "--mask" || key == "--method" || key == "--table" || key == "--rules-file";
}

// The letters of the run's options and of the service words' (whose run gets
// them in the long form), and the long options with a name of their own.
constexpr std::string_view kOptionLetters = "duphtNSUPlf";
constexpr std::string_view kLongOptionNames[] = {"ipv6",   "mask",   "method",         "table",
                                                 "listen", "listen-interval", "rules-file"};

// Callers pass only arguments starting with "--". With no "=", find gives npos, and npos - 2 still
// reaches the end, so "--d" reads the name d.
static bool isLongOption(const std::string& argument) {
  const std::string_view name = std::string_view(argument).substr(2, argument.find('=') - 2);
  if (name.size() == 1) return kOptionLetters.find(name[0]) != std::string_view::npos;
  for (std::string_view known : kLongOptionNames)
    if (name == known) return true;
  return false;
}

Front readFront(const std::vector<std::string>& arguments) {
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument == "--help" || argument == "-?") return {FrontRequest::help, argument};
    if (argument == "--version" || argument == "-V") return {FrontRequest::version, argument};
    // Skipping the value means "-d --help" reads --help as the database value, not as a request
    // for help.
    if (argument.size() == 2 && argument[0] == '-' && isOptionLetter(argument[1])) {
      ++i;  // its value, whatever it holds
      continue;
    }
    if (argument.starts_with("--") && !isLongOption(argument)) return {FrontRequest::unknownOption, argument};
  }
  return {};
}

// Rule options are tested first, so "--ipv6" is not taken as an unknown long option. Any other
// "--" argument must have a one-character name. Example: "--d=x" gives {'d', "x"}, and "--db"
// throws.
std::vector<OptionSetting> readOptionsInOrder(const std::vector<std::string>& arguments) {
  std::vector<OptionSetting> settings;
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (isRuleOptionArgument(argument)) {
      settings.push_back({kRuleOption, argument});
      continue;
    }
    if (argument.size() == 2 && argument[0] == '-' && isOptionLetter(argument[1])) {
      // The pre-increment consumes the value, so the loop resumes after it.
      settings.push_back({argument[1], i + 1 < arguments.size() ? arguments[++i] : std::string()});
      continue;
    }
    const size_t equals = argument.find('=');
    const size_t nameEnd = equals == std::string::npos ? argument.size() : equals;
    if (argument.rfind("--", 0) != 0 || nameEnd != 3 || !isOptionLetter(argument[2])) throw Error("Unexpected argument: " + argument);
    settings.push_back({argument[2], equals == std::string::npos ? std::string() : argument.substr(equals + 1)});
  }
  return settings;
}

// Searched backwards, like optionValue, so a later setting overrides an earlier one.
std::string settingValue(const std::vector<OptionSetting>& settings, char name) {
  for (size_t i = settings.size(); i-- > 0;)
    if (settings[i].name == name) return settings[i].value;
  return {};
}

bool hasSetting(const std::vector<OptionSetting>& settings, char name) {
  for (const OptionSetting& setting : settings)
    if (setting.name == name) return true;
  return false;
}

// A value may hold "=": {'d', "a=b"} becomes "--d=a=b", which optionValue reads back as "a=b"
// because it splits at the first "=".
std::vector<std::string> longFormArguments(const std::vector<OptionSetting>& settings) {
  std::vector<std::string> arguments;
  for (const OptionSetting& setting : settings)
    arguments.push_back(setting.name == kRuleOption ? setting.value
                                                    : std::string("--") + setting.name + "=" + setting.value);
  return arguments;
}

// There is no escaping: a quote or percent sign is refused outright rather than encoded.
static std::string quotedForService(const std::string& value) {
  if (contains(value, "\"") || contains(value, "%"))
    throw Error("A value of the service's command line cannot hold a double quote or a percent sign: " + value);
  return "\"" + value + "\"";
}

// Letters are written in short form with a separate quoted value. Example: program C:\p.exe, word
// start, {'d', "db"} gives "C:\p.exe" start -d "db".
std::string serviceCommandLine(const std::string& program, const std::string& word,
                               const std::vector<OptionSetting>& settings) {
  std::string command = quotedForService(program) + " " + word;
  for (const OptionSetting& setting : settings) {
    if (setting.name == kRuleOption)
      command += " " + quotedForService(setting.value);
    else
      command += std::string(" -") + setting.name + " " + quotedForService(setting.value);
  }
  return command;
}

}  // namespace pgdynip
