#include "system/console.h"

#include <errno.h>
#include <signal.h>
#include <stdlib.h>

#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "system/os_error.h"
#include "common/error.h"
#include "common/platform.h"

namespace pgdynip {

namespace {

// systemd names the stream it gave a service in JOURNAL_STREAM; a child whose
// output was redirected inherits the variable, so the stream must be fd 1 itself.
bool outputIsJournal() {
  const char* value = getenv("JOURNAL_STREAM");
  if (value == nullptr) return false;
  const std::optional<StreamId> journal = parseJournalStream(value);
  struct stat status;
  if (!journal || fstat(STDOUT_FILENO, &status) != 0) return false;
  return *journal == StreamId{static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
}

}  // namespace

void writeLine(std::string_view text) {
  // A closed reader must come back as an error, not end the process by a signal.
  static const bool sigpipeIgnored = (signal(SIGPIPE, SIG_IGN), true);
  (void)sigpipeIgnored;
  static const bool toJournal = outputIsJournal();
  std::string line;
  if (toJournal) {
    const LineClass lineClass = classifyLine(text);
    if (lineClass == LineClass::consoleOnly) return;
    line = journalLine(text, lineClass);
  } else {
    line = text;
  }
  line += kLineEnd;
  const char* data = line.data();
  size_t left = line.size();
  while (left > 0) {
    ssize_t written = write(STDOUT_FILENO, data, left);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) throw Error("Console write failed: " + osErrorText(lastSystemError()));
    data += written;
    left -= static_cast<size_t>(written);
  }
}

}  // namespace pgdynip
