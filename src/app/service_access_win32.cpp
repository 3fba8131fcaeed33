#include "app/service_access.h"

#include <windows.h>
#include <aclapi.h>

#include <optional>

#include <sddl.h>

#include <string>
#include <vector>

#include "system/handle_win32.h"
#include "system/os_error.h"
#include "common/error.h"

namespace pgdynip {
namespace {

[[noreturn]] void failWithLastError(const std::string& what) { throwOsFailure(what, GetLastError()); }

std::string sidText(PSID sid) {
  LocalMemory text;
  if (!ConvertSidToStringSidA(sid, reinterpret_cast<char**>(text.receive())))
    failWithLastError("Can't read a security identifier");
  return static_cast<const char*>(text.get());
}

/// The SID of the service's account in text form; empty for LocalSystem (no -U,
/// or the service manager's name for it).
std::string accountSid(const std::string& account) {
  if (account.empty() || lstrcmpiA(account.c_str(), "LocalSystem") == 0) return {};
  // ".\NAME" is the service manager's form for a local account.
  const std::string name = account.rfind(".\\", 0) == 0 ? account.substr(2) : account;
  alignas(DWORD) BYTE sid[SECURITY_MAX_SID_SIZE];
  DWORD sidSize = sizeof sid;
  char domain[256];
  DWORD domainSize = sizeof domain;
  SID_NAME_USE use;
  if (!LookupAccountNameA(nullptr, name.c_str(), sid, &sidSize, domain, &domainSize, &use))
    failWithLastError("Can't find the account " + account);
  return sidText(sid);
}

/// The folder's owner and access list (either may be left out).
struct FolderSecurity {
  LocalMemory descriptor;
  PSID owner = nullptr;
  PACL dacl = nullptr;
};

void readSecurity(const std::string& folder, SECURITY_INFORMATION what, FolderSecurity& security) {
  DWORD status = GetNamedSecurityInfoA(folder.c_str(), SE_FILE_OBJECT, what,
                                       what & OWNER_SECURITY_INFORMATION ? &security.owner : nullptr, nullptr,
                                       what & DACL_SECURITY_INFORMATION ? &security.dacl : nullptr, nullptr,
                                       reinterpret_cast<PSECURITY_DESCRIPTOR*>(security.descriptor.receive()));
  if (status != ERROR_SUCCESS) throwOsFailure("Can't read the access list of " + folder, status);
}

/// True when the folder's access list lets ordinary users add files to it (see
/// ordinaryUsersMayWrite); a missing access list lets everybody.
bool ordinaryUsersMayWriteTo(const std::string& folder) {
  FolderSecurity security;
  readSecurity(folder, DACL_SECURITY_INFORMATION, security);
  if (security.dacl == nullptr) return true;
  std::vector<AccessEntry> entries;
  for (DWORD index = 0; index < security.dacl->AceCount; ++index) {
    ACE_HEADER* header = nullptr;
    if (!GetAce(security.dacl, index, reinterpret_cast<void**>(&header))) continue;
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
    auto* allowed = reinterpret_cast<ACCESS_ALLOWED_ACE*>(header);
    entries.push_back({true, (header->AceFlags & INHERIT_ONLY_ACE) != 0, allowed->Mask,
                       sidText(reinterpret_cast<PSID>(&allowed->SidStart))});
  }
  return ordinaryUsersMayWrite(entries);
}

/// The SID of the user this process runs as, in text form.
std::string ownUserSid() {
  Handle token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.receive()))
    failWithLastError("Can't read our own token");
  alignas(TOKEN_USER) BYTE buffer[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
  DWORD size = 0;
  if (!GetTokenInformation(token.get(), TokenUser, buffer, sizeof buffer, &size))
    failWithLastError("Can't read our own token");
  return sidText(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid);
}

/// A log folder that is there already must be a plain folder that belongs to the
/// Administrators, SYSTEM or the administrator who registers: one an ordinary user
/// made (ProgramData lets them) is theirs to fill with links.
void checkFoundLogFolder(const std::string& folder) {
  const DWORD attributes = GetFileAttributesA(folder.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
    throw Error("The log folder " + folder + " is not a folder");
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
    throw Error("The log folder " + folder + " is a link or a junction: name a plain folder with -l");
  FolderSecurity security;
  readSecurity(folder, OWNER_SECURITY_INFORMATION, security);
  if (security.owner != nullptr &&
      (IsWellKnownSid(security.owner, WinBuiltinAdministratorsSid) ||
       IsWellKnownSid(security.owner, WinLocalSystemSid) || sidText(security.owner) == ownUserSid()))
    return;
  throw Error("The log folder " + folder + " belongs to " +
              (security.owner == nullptr ? std::string("nobody") : sidText(security.owner)) +
              ", not to the Administrators or SYSTEM: remove it, or name another folder with -l");
}

}  // namespace

std::optional<std::string> prepareLogFolder(const std::string& folder, const std::string& account) {
  const std::string sddl = logFolderSecurity(accountSid(account));
  LocalMemory descriptor;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(
          sddl.c_str(), SDDL_REVISION_1, reinterpret_cast<PSECURITY_DESCRIPTOR*>(descriptor.receive()), nullptr))
    failWithLastError("Can't build the log folder's access list " + sddl);
  SECURITY_ATTRIBUTES attributes = {sizeof attributes, descriptor.get(), FALSE};
  if (CreateDirectoryA(folder.c_str(), &attributes)) return std::nullopt;
  if (GetLastError() != ERROR_ALREADY_EXISTS) failWithLastError("Can't make the log folder " + folder);
  checkFoundLogFolder(folder);
  if (!ordinaryUsersMayWriteTo(folder)) return std::nullopt;
  return "Warning: ordinary users may add files to the log folder " + folder + "; its access list is left as it is";
}

std::optional<std::string> programFolderWarning(const std::string& programFolder) {
  if (!ordinaryUsersMayWriteTo(programFolder)) return std::nullopt;
  return "Warning: ordinary users may add files to " + programFolder +
         ", the program's folder: a library put there runs in the service. Move the program to a folder only "
         "administrators may write to (Program Files)";
}

}  // namespace pgdynip
