/*
 * Names the temporary file, removes it, and compares streamed bytes.
 */
#include "hba/file_replace.h"

#include <cstdio>

namespace pgdynip {

std::string temporaryFileFor(const std::string& path) { return path + ".pgdynip-new"; }

void TemporaryFile::remove() {
  if (!path_.empty()) std::remove(path_.c_str());
  release();
}

bool ExpectedBytes::take(std::string_view chunk) {
  // Once a chunk mismatches, differs_ stays set and every later chunk fails.
  if (differs_ || !rest_.starts_with(chunk)) {
    differs_ = true;
    return false;
  }
  rest_.remove_prefix(chunk.size());
  return true;
}

}  // namespace pgdynip
