/*
 * Platform-independent access rules. ordinaryUsersMayWrite scans the entries read from a folder
 * for an allowing entry that is not inherit-only, carries any of kWriteRights and names one of the
 * kOrdinaryUsers groups. logFolderSecurity builds the log folder's SDDL: a fixed base, plus a
 * modify entry for the service's account when one is given.
 */
#include "app/service_access.h"

namespace pgdynip {

namespace {

const char* const kOrdinaryUsers[] = {
    "S-1-1-0",       // Everyone
    "S-1-5-4",       // INTERACTIVE
    "S-1-5-11",      // Authenticated Users
    "S-1-5-32-545",  // Users
    "S-1-5-32-546",  // Guests
};

// FILE_ADD_FILE, FILE_ADD_SUBDIRECTORY, WRITE_DAC, WRITE_OWNER, GENERIC_ALL, GENERIC_WRITE.
const std::uint32_t kWriteRights = 0x2 | 0x4 | 0x40000 | 0x80000 | 0x10000000 | 0x40000000;

// Modify: FILE_GENERIC_READ | FILE_GENERIC_WRITE | FILE_GENERIC_EXECUTE | DELETE.
const char* const kModify = "0x1301bf";

bool isOrdinaryUser(const std::string& sid) {
  for (const char* group : kOrdinaryUsers)
    if (sid == group) return true;
  return false;
}

}  // namespace

bool ordinaryUsersMayWrite(const std::vector<AccessEntry>& entries) {
  for (const AccessEntry& entry : entries)
    if (entry.allows && !entry.inheritOnly && (entry.mask & kWriteRights) != 0 && isOrdinaryUser(entry.sid)) return true;
  return false;
}

std::string logFolderSecurity(const std::string& accountSid) {
  std::string sddl = "D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";
  if (!accountSid.empty() && accountSid != "S-1-5-18") sddl += std::string("(A;OICI;") + kModify + ";;;" + accountSid + ")";
  return sddl;
}

}  // namespace pgdynip
