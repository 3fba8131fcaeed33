// A log file as a line sink: where a service's lines go in place of the console.
// Each line is appended with the local date and time in front, in one write, so
// that lines never interleave or break; the file is opened for each line, so one
// that is moved away or deleted is made again. The folder is not made here: the
// service's folder gets its access list when the service is registered.
#pragma once

#include <string>
#include <string_view>

#include "system/clock.h"
#include "system/console.h"

namespace pgdynip {

/// "YYYY-MM-DD HH:MM:SS " and the text: a log line without its line end.
std::string stampedLine(const LocalTime& time, std::string_view text);

/// Appends bytes to the file at path, made when missing, in one write. The file
/// is opened without following a link at its name and must be a plain file with
/// one name: a symbolic link, a junction or other reparse point, a device, a pipe
/// or a file with more than one hard link is refused with a reason that says so
/// ("it is a link, not a plain file"), and nothing is written to what it leads
/// to. On Windows a file whose final name is not the name asked for (a link some
/// other layer followed) is refused as a link too. Throws Error with the reason,
/// or with the system's reason (osErrorMessage) when the file cannot be opened or
/// the write falls short.
void appendToFile(const std::string& path, const std::string& bytes);

class LogFile : public LineSink {
 public:
  /// Lines that cannot be written to path go to `fallback`, which must outlive
  /// the log, each after a line that names the file and the reason.
  LogFile(std::string path, LineSink& fallback) : path_(std::move(path)), fallback_(fallback) {}

  /// Appends the stamped line. When the file cannot take it, the line goes to
  /// the fallback instead; throws only when the fallback fails too.
  void writeLine(std::string_view text) override;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
  LineSink& fallback_;
};

}  // namespace pgdynip
