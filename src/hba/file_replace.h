// Whole-file read and atomic replace: the file system seam of pg_hba.conf
// maintenance. The replace writes the new text to a temporary file beside the
// target, flushes it to disk and swaps it in by a rename, so that a reader (on
// Windows, every new connection reads the live file) sees the old file or the new
// one, never a mix. Failures throw Error with the messages of system/os_error.h.
#pragma once

#include <optional>
#include <string>

namespace pgdynip {

/// The whole content of the file, byte for byte. While it is read, others may
/// read the file but not write it (Windows share mode). Throws Error on failure.
std::string readWholeFile(const std::string& path);

/// The temporary file that replaceFileAtomically writes beside path. Its name is
/// fixed, so one left behind by a killed run is removed by the next one.
std::string temporaryFileFor(const std::string& path);

/// The temporary file of a replace of path (temporaryFileFor), removed when the
/// owner goes unless it was released after the successful swap.
class TemporaryFile {
 public:
  explicit TemporaryFile(const std::string& target) : path_(temporaryFileFor(target)) {}
  ~TemporaryFile();
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  const std::string& path() const { return path_; }
  void release() { path_.clear(); }

 private:
  std::string path_;
};

/// Replaces the file at path (the file a symbolic link names, the link staying)
/// by content, keeping the original's owner and mode (POSIX) or DACL (Windows);
/// a missing file is created. A file that the user may not write is refused with
/// "Access denied". On failure the old file is untouched, the temporary file is
/// removed, and Error is thrown with the mapped message.
void replaceFileAtomically(const std::string& path, const std::string& content);

/// When the file was last written, in seconds since 1970-01-01 UTC (the server's
/// pg_conf_load_time() on the same clock); nothing when it cannot be read.
std::optional<double> modificationTime(const std::string& path);

}  // namespace pgdynip
