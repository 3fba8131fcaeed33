// The options that shape the generated rules: whether names are looked up for
// IPv6 too, the prefix length of each family's rules and their method. Read
// from the argument list before anything else happens; a bad value ends the
// start. Without these options the rules are today's: IPv4 only, /24, md5.
#pragma once

#include <string>
#include <vector>

#include "hba/access_rules.h"

namespace pgdynip {

struct RulePolicy {
  bool ipv6 = false;  ///< look names up for IPv6 as well and keep their IPv6 rules
  RuleShape shape;    ///< the prefix lengths and the method
};

/// Reads "--ipv6" (IPv6 rules with prefix 64), "--ipv6=PREFIX" (1 to 128),
/// "--mask=N" (the IPv4 rules' prefix, 8 to 32, default 24) and "--method=NAME"
/// ("md5", the default, or "scram-sha-256") from the arguments (the program not
/// included). A number is plain decimal digits without a leading zero. Every
/// occurrence is checked and the last one wins; the argument after a short
/// option ("-p") is that option's value and is not read. Other arguments are
/// left to the command line's own reader. Throws Error naming the option when a
/// value is missing, out of range or unknown.
RulePolicy readRulePolicy(const std::vector<std::string>& arguments);

}  // namespace pgdynip
