// The dry run's report of what the next pass would do to pg_hba.conf: a unified
// diff, three lines of context, of the file's text against the text a pass would
// write, as console lines.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/platform.h"

namespace pgdynip {

/// Lines of unified context around each change.
inline constexpr size_t kDiffContextLines = 3;

/// The diff of oldText (the file) against newText (what the next pass writes),
/// one console line per element, no line ends: "--- PATH", "+++ PATH (after the
/// next pass)", then the hunks, each "@@ -a,b +c,d @@" and its lines marked ' ',
/// '-' or '+'. Nothing at all when the two texts are the same bytes.
///
/// The texts are split as everywhere else (CR LF, lone LF, lone CR), and two
/// lines are the same when their text and their line end are: a line whose end
/// differs from lineEnd (the end a pass writes) shows it escaped after its text
/// ("\x0d\x0a"), and a last line without one is followed by "\ No newline at end
/// of file". Control characters but the tab show escaped ("\x1b"), in the path
/// too: the rules carry texts from the table.
std::vector<std::string> unifiedDiff(std::string_view oldText, std::string_view newText, std::string_view path,
                                     std::string_view lineEnd = kLineEnd);

/// Where each line of newText stands in oldText, by the same edit script: the
/// element at n (from 1) is the number of newText's line n in oldText, or 0 for
/// a line newText adds; element 0 is unused.
std::vector<size_t> earlierLineNumbers(std::string_view oldText, std::string_view newText);

}  // namespace pgdynip
