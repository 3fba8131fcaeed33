/*
 * POSIX process settings: there is nothing to prepare, root is detected by effective user id, and
 * the write checks use faccessat with AT_EACCESS so that the effective user, not the real one, is
 * tested.
 */
#include "system/process.h"

#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <string>

namespace pgdynip {

void prepareProcess() {}

bool runsWithSuperuserRights() { return geteuid() == 0; }

std::string osUserName() {
  const passwd* entry = getpwuid(geteuid());
  // A user id without a passwd entry is reported as its number.
  return entry != nullptr && entry->pw_name != nullptr ? entry->pw_name : std::to_string(geteuid());
}

bool mayCreateFilesIn(const std::string& directory) {
  // Creating a file needs both write and search permission on the directory, hence W_OK | X_OK.
  return faccessat(AT_FDCWD, directory.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

bool mayWriteFile(const std::string& path) {
  // errno is read only when the check failed, since a success short-circuits first; a missing file
  // then counts as writable.
  return faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0 || errno == ENOENT;
}

}  // namespace pgdynip
