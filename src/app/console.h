// Console output: whole lines to standard output, nothing to standard error.
#pragma once

#include <string_view>

namespace pgdynip {

/// Writes the text followed by the platform's line end as one write to standard
/// output. Raises Error with the system's reason when the write fails.
void writeLine(std::string_view text);

}  // namespace pgdynip
