// A child of our own for the child-process tests, run in the place of the
// server's control tool. What it does comes from PGDYNIP_CHILD_MODE:
//   crlf     "one line" CR LF                 noend    "no line end"
//   lf       "first" LF "second"              nothing  no output
//   big      1 MiB on standard error, then 1 MiB on standard output, in 64-byte lines
//   fail     "partial" LF on standard output, "it failed" LF on standard error, exit code 3
//   args     each argument after the program name on a line of its own
//   sigpipe  "default" when SIGPIPE is at its default, else "changed"
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

namespace {

void put(FILE* stream, const std::string& text) { fwrite(text.data(), 1, text.size(), stream); }

std::string mebibyteOfLines(char c) {
  std::string line(63, c);
  line += '\n';
  std::string all;
  for (int i = 0; i < 16384; ++i) all += line;
  return all;
}

bool sigpipeAtDefault() {
#ifdef _WIN32
  return true;
#else
  struct sigaction current {};
  sigaction(SIGPIPE, nullptr, &current);
  return current.sa_handler == SIG_DFL;
#endif
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
  // Bytes exactly as given: no LF to CR LF translation.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
#endif
  const char* found = getenv("PGDYNIP_CHILD_MODE");
  std::string mode = found ? found : "";
  if (mode == "crlf")
    put(stdout, "one line\r\n");
  else if (mode == "noend")
    put(stdout, "no line end");
  else if (mode == "lf")
    put(stdout, "first\nsecond");
  else if (mode == "nothing") {
  } else if (mode == "big") {
    put(stderr, mebibyteOfLines('e'));
    put(stdout, mebibyteOfLines('o'));
  } else if (mode == "fail") {
    put(stdout, "partial\n");
    put(stderr, "it failed\n");
    return 3;
  } else if (mode == "args") {
    for (int i = 1; i < argc; ++i) put(stdout, std::string(argv[i]) + "\n");
  } else if (mode == "sigpipe") {
    put(stdout, sigpipeAtDefault() ? "default\n" : "changed\n");
  } else {
    put(stderr, "unknown PGDYNIP_CHILD_MODE\n");
    return 2;
  }
  return 0;
}
