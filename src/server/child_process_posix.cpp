#include "server/child_process.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "system/file_descriptor_posix.h"
#include "common/error.h"

extern char** environ;

namespace pgdynip {

const char* const kExecutableSuffix = "";

std::string childCommandLine(const std::vector<std::string>& arguments) { return posixCommandLine(arguments); }

namespace {

struct Pipe {
  FileDescriptor read, write;
};

// The system's error code of a failed start, until it becomes our Error.
struct StartFailed {
  int code;
};

// Both ends close on exec, so the child gets only the ends dup2 puts on 0, 1 and 2.
void openPipe(Pipe& pipe) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) throw StartFailed{errno};
  pipe.read.reset(ends[0]);
  pipe.write.reset(ends[1]);
}

// Throws StartFailed with the code of a posix_spawn_* call that did not succeed.
void check(int result) {
  if (result != 0) throw StartFailed{result};
}

// The posix_spawn objects, ended by their destroy call when the owner goes.
bool destroyActions(posix_spawn_file_actions_t* actions) { return posix_spawn_file_actions_destroy(actions) == 0; }
bool destroyAttributes(posix_spawnattr_t* attributes) { return posix_spawnattr_destroy(attributes) == 0; }
using SpawnFileActions = Owned<posix_spawn_file_actions_t*, destroyActions>;
using SpawnAttributes = Owned<posix_spawnattr_t*, destroyAttributes>;

// The watchdog ignores SIGPIPE; the child starts with every signal at its
// default and none blocked, as if started from a shell.
void resetSignals(const SpawnAttributes& attributes) {
  sigset_t defaults, mask;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigemptyset(&mask);
  check(posix_spawnattr_setsigdefault(attributes.get(), &defaults));
  check(posix_spawnattr_setsigmask(attributes.get(), &mask));
  check(posix_spawnattr_setflags(attributes.get(), POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK));
}

pid_t spawn(const std::vector<std::string>& arguments, Pipe& input, Pipe& output, Pipe& errors) {
  openPipe(input);
  openPipe(output);
  openPipe(errors);
  posix_spawn_file_actions_t actionsMade;
  check(posix_spawn_file_actions_init(&actionsMade));
  const SpawnFileActions actions(&actionsMade);
  check(posix_spawn_file_actions_adddup2(actions.get(), input.read.get(), STDIN_FILENO));
  check(posix_spawn_file_actions_adddup2(actions.get(), output.write.get(), STDOUT_FILENO));
  check(posix_spawn_file_actions_adddup2(actions.get(), errors.write.get(), STDERR_FILENO));
  posix_spawnattr_t attributesMade;
  check(posix_spawnattr_init(&attributesMade));
  const SpawnAttributes attributes(&attributesMade);
  resetSignals(attributes);

  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  check(posix_spawn(&pid, argv[0], actions.get(), attributes.get(), argv.data(), environ));
  return pid;
}

/// Reads what is there; closes the pipe at its end or on a read error. It reads
/// straight into the text, not through a buffer on the stack: the pages of the
/// deepest stack stay the program's own memory while it waits for its next pass.
void readSome(FileDescriptor& pipe, std::string& into) {
  constexpr size_t kChunk = 65536;
  const size_t had = into.size();
  into.resize(had + kChunk);
  const ssize_t got = read(pipe.get(), into.data() + had, kChunk);
  const int error = errno;
  into.resize(had + static_cast<size_t>(got > 0 ? got : 0));
  if (got == 0 || (got < 0 && error != EINTR && error != EAGAIN)) pipe.close();
}

/// Waits up to timeoutMs for either pipe to have something, reads it; false when
/// neither had anything in that time.
bool readAvailable(FileDescriptor& output, FileDescriptor& errors, ChildOutcome& outcome, int timeoutMs) {
  pollfd fds[2] = {{output.get(), POLLIN, 0}, {errors.get(), POLLIN, 0}};  // poll skips negative fds
  int ready = poll(fds, 2, timeoutMs);
  if (ready <= 0) return ready < 0 && errno == EINTR;
  if (fds[0].revents) readSome(output, outcome.output);
  if (fds[1].revents) readSome(errors, outcome.errors);
  return true;
}

bool hasEnded(pid_t pid, int& status, int options) {
  pid_t result;
  do result = waitpid(pid, &status, options);
  while (result < 0 && errno == EINTR);
  return result != 0;
}

unsigned long exitCodeOf(int status) {
  if (WIFEXITED(status)) return static_cast<unsigned long>(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return 128ul + static_cast<unsigned long>(WTERMSIG(status));
  return 0;
}

}  // namespace

ChildOutcome runChildProcess(const std::vector<std::string>& arguments) {
  Pipe input, output, errors;
  pid_t pid = 0;
  try {
    pid = spawn(arguments, input, output, errors);
  } catch (const StartFailed& failure) {
    throw Error("Failed to execute " + childCommandLine(arguments) + " : " + std::to_string(failure.code));
  }
  input.read.close();
  input.write.close();  // the child reads nothing: its standard input is at its end
  output.write.close();
  errors.write.close();

  ChildOutcome outcome;
  int status = 0;
  bool ended = false;
  // Read until both pipes end. A grandchild may keep them open after the child has
  // ended; then what is already there is read and the rest left.
  const auto started = std::chrono::steady_clock::now();
  while (output.read.isOpen() || errors.read.isOpen()) {
    sayAliveWhileChildRuns(started);
    if (readAvailable(output.read, errors.read, outcome, ended ? 0 : 50)) continue;
    if (ended) break;
    ended = hasEnded(pid, status, WNOHANG);
  }
  // The pipes ended first: the child is ending, or has closed them and runs on.
  while (!ended && !(ended = hasEnded(pid, status, WNOHANG))) {
    sayAliveWhileChildRuns(started);
    poll(nullptr, 0, 50);
  }
  outcome.exitCode = exitCodeOf(status);
  return outcome;
}

}  // namespace pgdynip
