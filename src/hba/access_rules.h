// Access rule regeneration: turns the old lines of the IPv4 block of pg_hba.conf
// into the new ones. The lines this program wrote (access rule lines, known by
// their exact layout) are replaced by one access rule line per allowed-address
// entry; every other line stays where it is, byte for byte. Pure logic, in
// memory only.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/allowed_address.h"

namespace pgdynip {

/// How the generated rules read: the prefix length of each family and the
/// method of every rule. The defaults give today's IPv4 rule.
struct RuleShape {
  int ipv4Prefix = 24;
  int ipv6Prefix = 64;
  std::string method = "md5";
};

/// The generated rule for one client: its /24 network, every user, md5. The type
/// is "hostssl" when ssl is set, else "host"; no line terminator.
std::string accessRuleLine(bool ssl, const std::string& database, const std::string& address);

/// The same line with the network's prefix length and the method given, in the
/// same columns: accessRuleLine(ssl, d, a) is accessRuleLine(ssl, d, a, 24, "md5").
std::string accessRuleLine(bool ssl, const std::string& database, const std::string& address, int prefix,
                           std::string_view method);

/// True for a line exactly as accessRuleLine writes it for an IPv4 client:
/// "host    " or "hostssl    ", a database part that databaseNameFault takes,
/// "       all         ", a dotted IPv4 address outside 127.0.0.0/8 and
/// 0.0.0.0/8, "/" and a prefix length from 8 to 32 (no leading zero),
/// "        " and "md5" or "scram-sha-256", nothing before or after. Such a line
/// is the program's own; every other line is someone else's.
bool isGeneratedRuleLine(std::string_view line);

/// Replaces the lines of PCURRENTIPADDR (the block lines, without terminators)
/// that isGeneratedRuleLine takes for this program's by one access rule line per
/// usable entry of PLIVEADDR ("address@@@database", optionally marked "ssl:"),
/// in list order, standing where the first of them stood, or behind the last
/// line when there is none. Every other line stays, unchanged and in its order.
/// An entry with an empty or blank database part gets PDBNAME. Entries whose
/// address is not a dotted IPv4 address or is a loopback or unspecified one, or
/// whose rule would name a database that databaseNameFault refuses (PDBNAME
/// included), give no line, so that every generated line is known again on the
/// next pass. Throws only std::bad_alloc.
void REVALIDATEIPADDR(std::vector<std::string>& PCURRENTIPADDR, const std::string& PDBNAME,
                      const AllowedAddresses& PLIVEADDR);

/// REVALIDATEIPADDR with the rules' IPv4 prefix length and method taken from
/// shape; with the default shape the same lines.
void REVALIDATEIPADDR(std::vector<std::string>& PCURRENTIPADDR, const std::string& PDBNAME,
                      const AllowedAddresses& PLIVEADDR, const RuleShape& shape);
/// The same with the entries already taken apart (the pass's own list).
void REVALIDATEIPADDR(std::vector<std::string>& PCURRENTIPADDR, const std::string& PDBNAME,
                      const AllowedEntries& PLIVEADDR, const RuleShape& shape);

}  // namespace pgdynip
