// reload_probe BINDIR DATADIR: calls RELOADPOSTGRECONF and writes its result,
// byte for byte, to standard output; exits 2 with the message on standard error
// when it throws. The real-server reload tests drive it.
#include <exception>

#include <stdio.h>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "server/reload.h"

int main(int argc, char** argv) {
#ifdef _WIN32
  _setmode(_fileno(stdout), _O_BINARY);
#endif
  if (argc != 3) {
    fprintf(stderr, "usage: reload_probe BINDIR DATADIR\n");
    return 2;
  }
  try {
    std::string result = pgdynip::RELOADPOSTGRECONF(argv[1], argv[2]);
    fwrite(result.data(), 1, result.size(), stdout);
    return 0;
  } catch (const std::exception& error) {
    fprintf(stderr, "%s\n", error.what());
    return 2;
  }
}
