// The atomic replace: the file system seam of pg_hba.conf maintenance (the
// read is system/file_read.h's). The replace writes the new text to a temporary file beside the
// target, flushes it to disk and swaps it in by a rename, so that a reader (on
// Windows, every new connection reads the live file) sees the old file or the new
// one, never a mix. A replace that is given the bytes the file must still hold
// leaves a file that someone else changed meanwhile as it is. Failures throw Error
// with the messages of system/os_error.h.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "system/owned.h"

namespace pgdynip {

struct HeldFile;

/// Lets other writers into a held file again: on Windows it closes the read's
/// handle; POSIX holds nothing.
void letWritersIn(void* handle);

/// Keeps other writers out of a file from its read until the replace: on Windows
/// the read's own open handle, which shares reading and deleting only (an editor
/// that saves meanwhile gets a sharing violation); on POSIX it holds nothing, and
/// the replace compares what it swapped out instead. reset() or its end lets
/// writers in again; isOpen() tells whether it holds.
using FileHold = Owned<void*, letWritersIn>;

/// A file's bytes as one read found them, and the hold that keeps them so.
struct HeldFile {
  std::string bytes;
  FileHold hold;
};

/// The file's bytes (readFile), and the file held (FileHold) until the hold goes.
/// Throws IoError when it cannot be read.
HeldFile readAndHoldFile(const std::string& path);

/// The temporary file that replaceFileAtomically writes beside path. Its name is
/// fixed, so one left behind by a killed run is removed by the next one.
std::string temporaryFileFor(const std::string& path);

/// The temporary file of a replace of path (temporaryFileFor), removed when the
/// owner goes unless it was released after the successful swap.
class TemporaryFile {
 public:
  explicit TemporaryFile(const std::string& target) : path_(temporaryFileFor(target)) {}
  ~TemporaryFile() { remove(); }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  const std::string& path() const { return path_; }
  void release() { path_.clear(); }
  /// Removes whatever the name holds now, and releases it.
  void remove();

 private:
  std::string path_;
};

/// Replaces the file at path (the file a symbolic link names, the link staying)
/// by content, keeping the original's owner and mode (POSIX) or DACL (Windows);
/// a missing file is created. A file that the user may not write is refused with
/// "Access denied". On failure the old file is untouched, the temporary file is
/// removed, and Error is thrown with the mapped message.
void replaceFileAtomically(const std::string& path, const std::string& content);

/// Makes the file at path with content, readable and writable by the program's
/// OS user alone (mode 0600 on POSIX; Windows: the folder's inherited access), in
/// one step: written and flushed beside it, then linked (POSIX) or moved (Windows)
/// in without replacing anything. False, and nothing changed, when a file of
/// that name is there. Throws Error as replaceFileAtomically does.
bool createFileIfMissing(const std::string& path, const std::string& content);

/// When the file was last written, in seconds since 1970-01-01 UTC (the server's
/// pg_conf_load_time() on the same clock); nothing when it cannot be read.
std::optional<double> modificationTime(const std::string& path);

/// What a replace that expects the file's bytes did.
enum class ReplaceOutcome {
  replaced,
  /// The file no longer held the expected bytes (or was gone): it is left as it is.
  fileChanged,
};

/// replaceFileAtomically, as long as the file still holds exactly expected at the
/// swap; otherwise the file stays as it is, and nothing else is left behind. The
/// hold, when given, is released just before the swap. POSIX exchanges the two
/// names and compares what it swapped out, swapping back on a difference (a file
/// system without the exchange: compares just before the rename); Windows
/// compares just before the rename, again at each retry. Throws Error as
/// replaceFileAtomically does.
ReplaceOutcome replaceFileIfUnchanged(const std::string& path, const std::string& content, std::string_view expected,
                                      FileHold* hold = nullptr);

/// Compares a file's bytes, chunk by chunk as they are read, with the bytes it
/// must hold, so that a read can stop at the first difference.
class ExpectedBytes {
 public:
  explicit ExpectedBytes(std::string_view expected) : rest_(expected) {}
  /// Takes the next chunk; false once the bytes taken differ from the expected ones.
  bool take(std::string_view chunk);
  /// True when the bytes taken are the expected ones, all of them.
  bool matched() const { return !differs_ && rest_.empty(); }

 private:
  std::string_view rest_;
  bool differs_ = false;
};

}  // namespace pgdynip
