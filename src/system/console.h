// Console output: whole lines to standard output, nothing to standard error.
// Routines that report write to a LineSink handed in by their caller, the
// console unless the caller says otherwise. When standard output is the
// journal's stream (a service under systemd), each line carries its priority
// and the lines meant only for a console are left out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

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

/// A sink that passes every line on to another and keeps the last one that
/// starts with a prefix, for a caller that must act on what a routine said.
class LineWatch : public LineSink {
 public:
  LineWatch(LineSink& next, std::string prefix) : next_(next), prefix_(std::move(prefix)) {}
  void writeLine(std::string_view text) override;
  /// The last line seen that starts with the prefix; empty before one.
  const std::string& last() const { return last_; }

 private:
  LineSink& next_;
  std::string prefix_, last_;
};

/// What a line is to a log that sorts by priority: a failure (the set-up, the
/// connection, a row), a notice the administrator should read, the ordinary
/// course of a pass, or console layout (blank lines, the banner's stars, the
/// key that ends the run) that a log leaves out.
enum class LineClass { error, notice, info, consoleOnly };

/// The class of a line the program writes, by its text.
LineClass classifyLine(std::string_view text);

/// The line as the journal's stream takes it: its syslog priority as "<N>"
/// (error 3, notice 5, info 6), then the text with each line end inside it
/// made one blank, so that it stays one entry.
std::string journalLine(std::string_view text, LineClass lineClass);

/// The device and inode of the JOURNAL_STREAM variable ("DEVICE:INODE", both
/// decimal), which systemd sets for a service whose output is the journal;
/// nothing when the value is malformed.
struct StreamId {
  std::uint64_t device = 0, inode = 0;
  bool operator==(const StreamId&) const = default;
};
std::optional<StreamId> parseJournalStream(std::string_view value);

}  // namespace pgdynip
