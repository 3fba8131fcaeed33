// The access lists the service's folders get and are checked for: the log folder
// register makes, and the test for folders ordinary users may write to (the
// program's own folder, a log folder that is there already). The rules are pure;
// the Windows half (service_access_win32.cpp) reads and applies them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pgdynip {

/// One entry of an access list, as read from a folder's DACL.
struct AccessEntry {
  bool allows = false;       ///< an access-allowed entry; deny and other kinds: false
  bool inheritOnly = false;  ///< applies to the folder's children, not to the folder
  std::uint32_t mask = 0;
  std::string sid;  ///< in text form, "S-1-5-32-545"
};

/// True when an allowing entry that applies to the folder itself gives Everyone,
/// INTERACTIVE, Authenticated Users, Users or Guests the right to add a file or
/// a folder (a DLL planted beside the program, a `.local` redirection folder), to
/// change the access list or the owner, or generic write or all rights. Deny
/// entries are not weighed: the answer may warn once too often, never too seldom.
bool ordinaryUsersMayWrite(const std::vector<AccessEntry>& entries);

/// The security descriptor (SDDL) of the log folder register makes: a protected
/// access list, inherited by the files in it, that gives SYSTEM and the
/// Administrators full control and the service's account (its SID in text form;
/// empty for LocalSystem, which SYSTEM already covers) the right to modify.
std::string logFolderSecurity(const std::string& accountSid);

/// Windows: makes the log folder with the service's access list
/// (logFolderSecurity for the account, -U as given), or checks the one that is
/// there: a plain folder that belongs to the Administrators, SYSTEM or the
/// administrator who registers. Answers a warning when a folder that was there
/// lets ordinary users write to it. Throws Error when the folder cannot be made
/// or is refused.
std::optional<std::string> prepareLogFolder(const std::string& folder, const std::string& account);

/// Windows: a warning when ordinary users may add files to the program's own
/// folder (a DLL put there is loaded into the service).
std::optional<std::string> programFolderWarning(const std::string& programFolder);

}  // namespace pgdynip
