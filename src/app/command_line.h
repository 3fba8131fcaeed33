// The program's command line: splitting it into arguments and reading options,
// and the service's own command line, which must give back every value exactly.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace pgdynip {

/// Splits a process command line at blanks (codes 1 to 32); a stretch in double
/// quotes belongs to one argument, blanks included, and the quotes are dropped.
/// The first element is the program.
std::vector<std::string> splitCommandLine(std::string_view commandLine);

/// The process's arguments, program first: on Windows the split of
/// GetCommandLineA(), on POSIX argv as given.
std::vector<std::string> processArguments(int argc, char** argv);

/// The value of the one-letter option `name` among `arguments` (the program not
/// included). The last argument that names it wins: "-N" (its value is the next
/// argument, whatever it holds, or empty at the end) or "--N" / "--N=value" (the
/// text after the first "="). Case-sensitive; empty when no argument names it.
std::string optionValue(const std::vector<std::string>& arguments, char name);

/// True when an argument names the option `name` (as optionValue reads them),
/// whatever its value, an empty one included.
bool hasOption(const std::vector<std::string>& arguments, char name);

/// What the front makes of the arguments before anything is read or written.
enum class FrontRequest {
  run,            ///< the arguments go on to the run
  help,           ///< "--help" or "-?": the banner and the usage text
  version,        ///< "--version" or "-V": one line with the version
  unknownOption,  ///< an argument that begins with "--" and names no option
};
struct Front {
  FrontRequest request = FrontRequest::run;
  std::string argument;  ///< the unknown option, as given
};

/// Reads the arguments (the program not included) from the first on, as the
/// option reader does: "-X" (a letter or digit) takes the next argument as its
/// value, whatever it holds. The first argument that asks for help or the
/// version, or that begins with "--" and is none of the program's long options
/// ("--X" and "--X=value" of the program's letters, the rule options,
/// "--table=", "--listen=", "--listen-interval="), decides; anything else is the run's.
Front readFront(const std::vector<std::string>& arguments);

/// One option as given: its letter and its value. A rule option ("--ipv6",
/// "--ipv6=N", "--mask=N", "--method=X") or the table's ("--table=S.N") has the
/// name kRuleOption and the whole argument as its value.
inline constexpr char kRuleOption = '\0';

/// True for an argument that names a rule option (see readRulePolicy) or the
/// table, whatever its value.
bool isRuleOptionArgument(const std::string& argument);

struct OptionSetting {
  char name;
  std::string value;
  bool operator==(const OptionSetting&) const = default;
};

/// Reads `arguments` (the program not included) from the first to the last, X a
/// letter or digit: "-X"
/// takes the next argument as its value, whatever it holds ("-l", "", "--d=x"),
/// or empty at the end; "--X=value" the text after the first "="; "--X" an empty
/// value. A rule option is a setting of its own (kRuleOption, the argument as it
/// stands). Throws Error "Unexpected argument: ARG" for an argument that names no
/// option in either form.
std::vector<OptionSetting> readOptionsInOrder(const std::vector<std::string>& arguments);

/// The value of the last setting of `name`; empty when there is none.
std::string settingValue(const std::vector<OptionSetting>& settings, char name);
bool hasSetting(const std::vector<OptionSetting>& settings, char name);

/// The settings as "--X=value" arguments, from which optionValue reads every
/// value back exactly (its name ends at the first "="); a rule option as given.
std::vector<std::string> longFormArguments(const std::vector<OptionSetting>& settings);

/// The command line that starts `program` with `word` and the settings, in their
/// order (a rule option as its argument alone): the program and every value in
/// double quotes, which splitCommandLine
/// drops again (it knows no backslash escape, so "C:\dir\" stays whole).
/// Throws Error "A value of the service's command line cannot hold a double quote
/// or a percent sign: VALUE": a quote would end the value, and the service
/// manager expands %NAME% in the command line it starts.
std::string serviceCommandLine(const std::string& program, const std::string& word,
                               const std::vector<OptionSetting>& settings);

}  // namespace pgdynip
