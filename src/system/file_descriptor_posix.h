// The owners of the POSIX descriptors every POSIX seam uses: a file descriptor
// (closed by close) and a directory stream (closedir).
#pragma once

#include <dirent.h>
#include <unistd.h>

#include "system/owned.h"

namespace pgdynip {

inline bool closeDescriptor(int fd) { return ::close(fd) == 0; }
inline bool closeDirectory(DIR* directory) { return ::closedir(directory) == 0; }

using FileDescriptor = Owned<int, closeDescriptor, -1>;
using DirectoryStream = Owned<DIR*, closeDirectory>;

}  // namespace pgdynip
