#include "system/console.h"

#include <errno.h>
#include <signal.h>

#include <string>

#include <unistd.h>

#include "system/os_error.h"
#include "common/error.h"
#include "common/platform.h"

namespace pgdynip {

void writeLine(std::string_view text) {
  // A closed reader must come back as an error, not end the process by a signal.
  static const bool sigpipeIgnored = (signal(SIGPIPE, SIG_IGN), true);
  (void)sigpipeIgnored;
  std::string line(text);
  line += kLineEnd;
  const char* data = line.data();
  size_t left = line.size();
  while (left > 0) {
    ssize_t written = write(STDOUT_FILENO, data, left);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) throw Error("Console write failed: " + systemErrorText(lastSystemError()));
    data += written;
    left -= static_cast<size_t>(written);
  }
}

}  // namespace pgdynip
