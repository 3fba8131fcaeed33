#include "server/child_process.h"

#include <windows.h>

#include "system/handle_win32.h"
#include "common/error.h"

namespace pgdynip {

const char* const kExecutableSuffix = ".exe";

std::string childCommandLine(const std::vector<std::string>& arguments) { return windowsCommandLine(arguments); }

namespace {

struct Pipe {
  Handle read, write;
};

// The system's error code of a failed start, until it becomes our Error.
struct StartFailed {
  DWORD code;
};

// Both ends are made inheritable, then the watchdog's own end is taken back, so
// the child holds only its end and sees the pipe end when we close ours.
void openPipe(Pipe& pipe, bool childReads) {
  SECURITY_ATTRIBUTES inheritable = {sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  if (!CreatePipe(pipe.read.receive(), pipe.write.receive(), &inheritable, 1024)) throw StartFailed{GetLastError()};
  HANDLE ours = childReads ? pipe.write.get() : pipe.read.get();
  if (!SetHandleInformation(ours, HANDLE_FLAG_INHERIT, 0)) throw StartFailed{GetLastError()};
}

void start(const std::vector<std::string>& arguments, Pipe& input, Pipe& output, Pipe& errors,
           PROCESS_INFORMATION& process) {
  openPipe(input, true);
  openPipe(output, false);
  openPipe(errors, false);
  STARTUPINFOA startup = {};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input.read.get();
  startup.hStdOutput = output.write.get();
  startup.hStdError = errors.write.get();
  std::string commandLine = childCommandLine(arguments);  // CreateProcessA may write into it
  if (!CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, TRUE, NORMAL_PRIORITY_CLASS, nullptr, nullptr,
                      &startup, &process))
    throw StartFailed{GetLastError()};
}

/// Reads everything the pipe holds now, without waiting; true when it read
/// something. A pipe whose writers are gone reads as empty.
bool readAvailable(HANDLE pipe, std::string& into) {
  bool readAny = false;
  for (;;) {
    DWORD available = 0;
    if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr) || available == 0) return readAny;
    char buffer[65536];
    DWORD got = 0;
    DWORD wanted = available < sizeof(buffer) ? available : static_cast<DWORD>(sizeof(buffer));
    if (!ReadFile(pipe, buffer, wanted, &got, nullptr) || got == 0) return readAny;
    into.append(buffer, got);
    readAny = true;
  }
}

}  // namespace

ChildOutcome runChildProcess(const std::vector<std::string>& arguments) {
  Pipe input, output, errors;
  PROCESS_INFORMATION started = {};
  try {
    start(arguments, input, output, errors, started);
  } catch (const StartFailed& failure) {
    throw Error("Failed to execute " + childCommandLine(arguments) + " : " + std::to_string(failure.code));
  }
  const Handle process(started.hProcess), thread(started.hThread);
  input.read.close();
  input.write.close();  // the child reads nothing: its standard input is at its end
  output.write.close();
  errors.write.close();

  // Anonymous pipes cannot be waited on, so both are emptied in turn while the
  // child runs; a child blocked on a full pipe is never waited for. Once it has
  // ended, what it wrote is all in the pipes (a grandchild may still hold them).
  ChildOutcome outcome;
  const auto waitBegan = std::chrono::steady_clock::now();
  for (;;) {
    sayAliveWhileChildRuns(waitBegan);
    bool readAny = readAvailable(output.read.get(), outcome.output);
    readAny = readAvailable(errors.read.get(), outcome.errors) || readAny;
    if (readAny) continue;
    if (WaitForSingleObject(process.get(), 10) != WAIT_TIMEOUT) {
      readAvailable(output.read.get(), outcome.output);
      readAvailable(errors.read.get(), outcome.errors);
      break;
    }
  }
  DWORD exitCode = 0;
  GetExitCodeProcess(process.get(), &exitCode);
  outcome.exitCode = exitCode;
  return outcome;
}

}  // namespace pgdynip
