#include "server/installation.h"

#include <algorithm>
#include <cstdlib>

#include <dirent.h>
#include <limits.h>

#include <optional>
#include <string_view>

#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "server/discovery.h"
#include "system/file_descriptor_posix.h"
#include "system/file_read.h"
#include "system/process.h"
#include "common/error.h"
#include "common/text.h"

namespace pgdynip {

std::optional<std::vector<std::string>> filesIn(const std::string& directory) {
  const DirectoryStream dir(opendir(directory.c_str()));
  if (!dir.isOpen()) return std::nullopt;
  std::vector<std::string> names;
  while (dirent* entry = readdir(dir.get())) {
    struct stat info;
    std::string path = directory + "/" + entry->d_name;
    if (stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode)) names.push_back(entry->d_name);
  }
  return names;
}

namespace {

struct Process {
  long pid = 0;
  long parent = 0;
  unsigned long long startTime = 0;
  std::string executable;
  std::string dataDirectory;  ///< its working directory, with a trailing "/"
};

std::string readLink(const std::string& path) {
  char buffer[PATH_MAX];
  ssize_t length = readlink(path.c_str(), buffer, sizeof(buffer));
  return length > 0 ? std::string(buffer, static_cast<size_t>(length)) : std::string();
}

std::string readFileOrEmpty(const std::string& path) { return readFile(path).bytes; }

std::string procPath(long pid, const char* entry) { return "/proc/" + std::to_string(pid) + "/" + entry; }

bool isServerExecutable(const std::string& executable) {
  std::string name = executable.substr(executable.find_last_of('/') + 1);
  return name == "postgres" || name == "postmaster";
}

// Parent and start time from /proc/PID/stat; the fields after the command name,
// which may itself hold blanks and parentheses, are counted from its last ")".
bool readStat(Process& process) {
  std::string text = readFileOrEmpty(procPath(process.pid, "stat"));
  size_t close = text.rfind(')');
  if (close == std::string::npos) return false;
  const std::vector<std::string_view> fields = blankSeparatedWords(std::string_view(text).substr(close + 1));
  if (fields.size() < 20) return false;  // fields 3 to 22
  process.parent = std::atol(std::string(fields[1]).c_str());
  process.startTime = std::strtoull(std::string(fields[19]).c_str(), nullptr, 10);
  return true;
}

// True when the process's real and effective user are this program's effective user.
bool runsAsUs(long pid) {
  const std::string me = std::to_string(geteuid());
  for (const std::string& line : splitLines(readFileOrEmpty(procPath(pid, "status")))) {
    if (!line.starts_with("Uid:")) continue;
    const std::vector<std::string_view> ids = blankSeparatedWords(std::string_view(line).substr(4));
    return ids.size() >= 2 && ids[0] == me && ids[1] == me;
  }
  return false;
}

bool ownedByUs(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && info.st_uid == geteuid();
}

// The server changes into its data directory at start; "" when it cannot be read.
std::string workingDirectory(long pid) {
  std::string directory = readLink(procPath(pid, "cwd"));
  if (!directory.empty() && directory.back() != '/') directory += '/';
  return directory;
}

// The server processes of our own user running in a directory that user owns:
// another user's program named "postgres", or one in another user's directory,
// must not choose the file we rewrite or the pg_ctl we run.
std::vector<Process> serverProcesses() {
  std::vector<Process> servers;
  const DirectoryStream proc(opendir("/proc"));
  if (!proc.isOpen()) return servers;
  while (dirent* entry = readdir(proc.get())) {
    Process process;
    process.pid = std::atol(entry->d_name);
    // /proc/PID belongs to the process's effective user: another user's
    // processes are passed over before anything inside their folder is read.
    if (process.pid <= 0 || !ownedByUs("/proc/" + std::to_string(process.pid))) continue;
    process.executable = withoutDeletedMark(readLink(procPath(process.pid, "exe")));
    if (!isServerExecutable(process.executable) || !runsAsUs(process.pid) || !readStat(process)) continue;
    process.dataDirectory = workingDirectory(process.pid);
    if (!process.dataDirectory.empty() && ownedByUs(process.dataDirectory)) servers.push_back(process);
  }
  return servers;
}

// The postmasters (server processes whose parent is not one), in order of start.
std::vector<Process> postmasters(const std::vector<Process>& servers) {
  std::vector<Process> out;
  for (const Process& candidate : servers) {
    bool child = false;
    for (const Process& other : servers) child = child || other.pid == candidate.parent;
    if (!child) out.push_back(candidate);
  }
  std::sort(out.begin(), out.end(), [](const Process& a, const Process& b) {
    return a.startTime != b.startTime ? a.startTime < b.startTime : a.pid < b.pid;
  });
  return out;
}

// The NUL-separated strings of /proc/PID/cmdline or environ.
std::vector<std::string> procStrings(long pid, const char* entry) {
  std::string text = readFileOrEmpty(procPath(pid, entry));
  std::vector<std::string> out;
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\0', start);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

std::string environmentValue(const std::vector<std::string>& environment, const std::string& name) {
  for (const std::string& entry : environment)
    if (entry.starts_with(name + "=")) return entry.substr(name.size() + 1);
  return {};
}

// The server's command line and environment. The shell that starts it (pg_ctl
// runs one) sets PWD to the directory it was started in, which the server's
// relative paths start from; its working directory is its data directory by now.
ServerStart startOf(long pid) {
  ServerStart start;
  start.arguments = procStrings(pid, "cmdline");
  if (!start.arguments.empty()) start.arguments.erase(start.arguments.begin());
  const std::vector<std::string> environment = procStrings(pid, "environ");
  start.pgdata = environmentValue(environment, "PGDATA");
  start.startDirectory = environmentValue(environment, "PWD");
  if (!start.startDirectory.starts_with('/')) start.startDirectory.clear();
  return start;
}

bool sameDirectory(const std::string& a, const std::string& b) {
  struct stat first, second;
  return stat(a.c_str(), &first) == 0 && stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino;
}

// The pg_hba.conf the server reads. Its configuration must lead to the directory
// it runs in; otherwise the files changed since it started, or it was started from
// another directory than PWD says, and the file found would be a guess.
std::string hbaFileOf(const Process& postmaster) {
  const ServerConfig config = serverConfig(startOf(postmaster.pid), systemConfigFiles());
  if (!sameDirectory(config.dataDirectory, postmaster.dataDirectory))
    throw Error("Can't follow the server's configuration: it names the data directory \"" + config.dataDirectory +
                "\", but the server runs in \"" + postmaster.dataDirectory + "\"");
  return config.hbaFile;
}

}  // namespace

FoundInstallation findInstallation(const ConnectionTarget& target) {
  FoundInstallation found;
  ServerFacts& facts = found.facts;
  std::vector<Process> candidates = postmasters(serverProcesses());
  if (candidates.empty()) {
    facts.notFound = "no running server of OS user " + osUserName() + " listens on port " +
                     std::to_string(target.port < 1 ? 5432 : target.port) + "; is the cluster started?";
    return found;
  }
  std::vector<std::string> pidFiles;
  for (const Process& candidate : candidates)
    pidFiles.push_back(readFileOrEmpty(candidate.dataDirectory + "postmaster.pid"));
  const size_t chosen = chooseServer(pidFiles, target, reachesThisMachine(target.host));
  const Process& postmaster = candidates[chosen];
  facts.hbaFile = hbaFileOf(postmaster);
  facts.port = portFromPostmasterPid(pidFiles[chosen]);
  found.programDirectory = postmaster.executable;
  found.dataDirectory = postmaster.dataDirectory;
  return found;
}

std::string chosenServerService(const ConnectionTarget&) { return {}; }

}  // namespace pgdynip
