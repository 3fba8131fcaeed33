// Console output: whole lines to standard output, nothing to standard error.
// Routines that report write to a LineSink handed in by their caller, the
// console unless the caller says otherwise.
#pragma once

#include <string_view>

namespace pgdynip {

/// Where reported lines go.
class LineSink {
 public:
  virtual ~LineSink() = default;
  /// Writes the text as one whole line. Throws Error when it cannot be written.
  virtual void writeLine(std::string_view text) = 0;
};

/// Writes the text followed by the platform's line end as one write to standard
/// output. Throws Error with the system's reason when the write fails.
void writeLine(std::string_view text);

/// Standard output as a sink: its writeLine is the one above.
LineSink& console();

}  // namespace pgdynip
