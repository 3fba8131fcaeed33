/*
 * Turns the long rule options in the argument list into a RulePolicy. readRulePolicy walks every
 * argument and splits each "--key=value" at its first '='. prefixOption checks numeric values
 * through numberIn and throws Error quoting the whole argument when they fail. Short options skip
 * the argument after them, unknown keys are passed over, and a later occurrence overwrites an
 * earlier one.
 */
#include "app/rule_policy.h"

#include <optional>
#include <string_view>

#include "common/error.h"

namespace pgdynip {
namespace {

// A plain decimal number from low to high; nothing for any other text.
std::optional<int> numberIn(std::string_view text, int low, int high) {
  // The three-digit cap keeps value from overflowing and still reaches the largest high used
  // (128); a leading '0' refuses "0" itself and padded forms such as "064".
  if (text.empty() || text.size() > 3 || text[0] == '0') return std::nullopt;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  // Digits alone are not enough: "129" with a range of 1 to 128 parses to 129 and is refused here.
  if (value < low || value > high) return std::nullopt;
  return value;
}

int prefixOption(const std::string& argument, std::string_view value, int low, int high, const char* family) {
  if (std::optional<int> prefix = numberIn(value, low, high)) return *prefix;
  throw Error("Invalid option " + argument + ": the " + family + " rules' prefix length is a whole number from " +
              std::to_string(low) + " to " + std::to_string(high));
}

bool isShortOption(std::string_view argument) {
  // "-p" matches, but "--", a lone "-" and a joined "-pVALUE" do not, so the argument after a
  // joined form is still read.
  return argument.size() == 2 && argument[0] == '-' && argument[1] != '-';
}

}  // namespace

RulePolicy readRulePolicy(const std::vector<std::string>& arguments) {
  RulePolicy policy;
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (isShortOption(argument)) {
      // Skips the option's value, so a value that happens to start with "--" is never taken for a
      // rule option.
      ++i;
      continue;
    }
    if (!argument.starts_with("--")) continue;
    const size_t equals = argument.find('=');
    const std::string_view key =
        std::string_view(argument).substr(2, equals == std::string::npos ? equals : equals - 2);
    const std::string_view value =
        equals == std::string::npos ? std::string_view() : std::string_view(argument).substr(equals + 1);
    const bool hasValue = equals != std::string::npos;
    if (key == "ipv6") {
      policy.ipv6 = true;
      // Plain "--ipv6" has no '=' and gets 64; "--ipv6=" has an empty value, which numberIn
      // refuses.
      policy.shape.ipv6Prefix = hasValue ? prefixOption(argument, value, 1, 128, "IPv6") : 64;
    } else if (key == "mask") {
      // "--mask" without '=' has an empty value and so throws, unlike "--ipv6".
      policy.shape.ipv4Prefix = prefixOption(argument, value, 8, 32, "IPv4");
    } else if (key == "method") {
      if (value != "md5" && value != "scram-sha-256")
        throw Error("Invalid option " + argument + ": the rules' method is md5 or scram-sha-256");
      policy.shape.method = value;
    }
  }
  return policy;
}

}  // namespace pgdynip
