#include "app/command_line.h"

namespace pgdynip {

static bool isArgumentBlank(char c) {
  unsigned char code = static_cast<unsigned char>(c);
  return code >= 1 && code <= 32;
}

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

static OptionForm formNaming(const std::string& argument, char name) {
  if (argument.size() == 2 && argument[0] == '-' && argument[1] == name) return OptionForm::Short;
  if (argument.rfind("--", 0) != 0) return OptionForm::None;
  std::string key =
      argument.substr(2, argument.find('=') == std::string::npos ? std::string::npos : argument.find('=') - 2);
  return key == std::string(1, name) ? OptionForm::Long : OptionForm::None;
}

std::string optionValue(const std::vector<std::string>& arguments, char name) {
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

}  // namespace pgdynip
