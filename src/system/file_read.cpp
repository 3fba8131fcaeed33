/*
 * Shared halves of the whole-file reader. readOpenFile gathers readChunks' chunks into one string,
 * failedRead builds the status of a failure, and orThrow turns that status back into a thrown
 * IoError.
 */
#include "system/file_read.h"

#include "system/os_error.h"
#include "common/text.h"

namespace pgdynip {

std::string FileRead::orThrow() && {
  if (status != ReadStatus::ok) throwIoError(code);
  return std::move(bytes);
}

FileRead failedRead(unsigned long code, bool notFound) {
  FileRead read;
  read.status = notFound ? ReadStatus::notFound : ReadStatus::other;
  read.code = code;
  read.error = trimmed(osErrorText(code));
  return read;
}

FileRead readOpenFile(NativeFile file, size_t sizeHint) {
  FileRead read;
  read.bytes.reserve(sizeHint);
  try {
    readChunks(file, [&](std::string_view chunk) {
      read.bytes.append(chunk);
      return true;
    });
  } catch (const IoError& e) {
    // A read that fails midway drops the bytes gathered so far and reports other, never notFound.
    return failedRead(e.systemCode(), false);
  }
  return read;
}

}  // namespace pgdynip
