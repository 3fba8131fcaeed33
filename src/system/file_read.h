// Reading a whole file: the one reader of pg_hba.conf and its includes, the
// server's configuration files and postmaster.pid. It answers a status rather
// than throwing, so that a caller tells a missing file from one it may not read;
// orThrow turns a failure into the file errors of system/os_error.h.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "common/platform.h"

namespace pgdynip {

enum class ReadStatus {
  ok,
  notFound,  ///< no such file, or a folder of its path is missing
  other,     ///< any other failure: error says which
};

struct FileRead {
  ReadStatus status = ReadStatus::ok;
  std::string bytes;       ///< the file's bytes, byte for byte, when ok
  unsigned long code = 0;  ///< the system's error code when not ok
  std::string error;       ///< the system's text for it on one line when not ok

  /// The bytes; throws IoError with the run-time message of code when not ok.
  std::string orThrow() &&;
};

/// Who may write the file while it is read (Windows share modes; POSIX has none).
enum class WhileRead {
  /// Others may read it, not write it: the bytes are one version of the file.
  writersKeptOut,
  /// Others may also write it: a file the server itself may be writing
  /// (postmaster.pid) is read as it stands, not refused.
  writersLetIn,
};

/// Reads the file at path whole.
FileRead readFile(const std::string& path, WhileRead sharing = WhileRead::writersKeptOut);

/// Reads the open file from where it stands to its end, through the handle the
/// caller keeps; sizeHint (what the file holds now, or 0) sizes the bytes once,
/// and a file that grows meanwhile is still read whole.
FileRead readOpenFile(NativeFile file, size_t sizeHint = 0);

/// Hands take each chunk of the open file as it is read, to its end or until take
/// answers false; true when the end was reached. Throws IoError when a read fails.
bool readChunks(NativeFile file, const std::function<bool(std::string_view)>& take);

/// The FileRead of a failure with the system's code, for the platform halves.
FileRead failedRead(unsigned long code, bool notFound);

}  // namespace pgdynip
