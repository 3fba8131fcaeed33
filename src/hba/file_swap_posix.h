// The two ways the POSIX replace swaps its temporary file in when it expects the
// file's bytes, apart so that a test can take the second on a file system that
// offers the first.
#pragma once

#include <string>
#include <string_view>

#include "hba/file_replace.h"

namespace pgdynip {

enum class SwapWay {
  /// renameat2 with RENAME_EXCHANGE, then what was swapped out is compared, and
  /// swapped back on a difference; where the file system refuses the exchange,
  /// compareThenRename.
  exchangeThenCompare,
  /// The file compared, then a plain rename.
  compareThenRename,
};

/// replaceFileIfUnchanged, swapped in the given way.
ReplaceOutcome replaceFileIfUnchangedBy(SwapWay way, const std::string& path, const std::string& content,
                                        std::string_view expected);

}  // namespace pgdynip
