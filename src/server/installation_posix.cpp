#include "server/installation.h"

#include <algorithm>
#include <cstdlib>

#include <dirent.h>

#include <fstream>

#include <limits.h>

#include <optional>
#include <sstream>

#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "server/discovery.h"
#include "common/text.h"

namespace pgdynip {

namespace {

struct Process {
  long pid = 0;
  long parent = 0;
  unsigned long long startTime = 0;
  std::string executable;
};

std::string readLink(const std::string& path) {
  char buffer[PATH_MAX];
  ssize_t length = readlink(path.c_str(), buffer, sizeof(buffer));
  return length > 0 ? std::string(buffer, static_cast<size_t>(length)) : std::string();
}

std::optional<std::string> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string readFileOrEmpty(const std::string& path) { return readFile(path).value_or(std::string()); }

std::vector<std::string> regularFiles(const std::string& directory) {
  std::vector<std::string> names;
  DIR* dir = opendir(directory.c_str());
  if (!dir) return names;
  while (dirent* entry = readdir(dir)) {
    struct stat info;
    std::string path = directory + "/" + entry->d_name;
    if (stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) names.push_back(entry->d_name);
  }
  closedir(dir);
  return names;
}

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
  std::istringstream fields(text.substr(close + 1));
  std::string field;
  for (int number = 3; fields >> field; ++number) {
    if (number == 4) process.parent = std::atol(field.c_str());
    if (number == 22) {
      process.startTime = std::strtoull(field.c_str(), nullptr, 10);
      return true;
    }
  }
  return false;
}

std::vector<Process> serverProcesses() {
  std::vector<Process> servers;
  DIR* proc = opendir("/proc");
  if (!proc) return servers;
  while (dirent* entry = readdir(proc)) {
    Process process;
    process.pid = std::atol(entry->d_name);
    if (process.pid <= 0) continue;
    process.executable = withoutDeletedMark(readLink(procPath(process.pid, "exe")));
    if (isServerExecutable(process.executable) && readStat(process)) servers.push_back(process);
  }
  closedir(proc);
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

// The server changes into its data directory at start; "" when it cannot be read.
std::string dataDirectoryOf(const Process& postmaster) {
  std::string directory = readLink(procPath(postmaster.pid, "cwd"));
  if (!directory.empty() && directory.back() != '/') directory += '/';
  return directory;
}

std::string machineName() {
  char name[256] = {};
  return gethostname(name, sizeof(name) - 1) == 0 ? name : "";
}

std::vector<std::string> arguments(long pid) {
  std::string text = readFileOrEmpty(procPath(pid, "cmdline"));
  std::vector<std::string> out;
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\0', start);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

std::string absoluteIn(const std::string& directory, const std::string& path) {
  return path.empty() || path[0] == '/' ? path : directory + path;
}

// The hba_file setting in force: the command line wins over the configuration
// files, and postgresql.auto.conf is read after the main configuration file.
std::string hbaFileSetting(long pid, const std::string& dataDirectory) {
  std::vector<std::string> args = arguments(pid);
  std::string hba = settingFromArguments(args, "hba_file");
  if (!hba.empty()) return absoluteIn(dataDirectory, hba);
  std::string config = settingFromArguments(args, "config_file");
  config = config.empty() ? dataDirectory + "postgresql.conf" : absoluteIn(dataDirectory, config);
  const ConfigFiles files{readFile, regularFiles};
  std::string automatic = settingFromConfigFile(dataDirectory + "postgresql.auto.conf", "hba_file", files);
  hba = automatic.empty() ? settingFromConfigFile(config, "hba_file", files) : automatic;
  return absoluteIn(dataDirectory, hba);
}

}  // namespace

void POSTGREDATAFILELOCATION(std::string& PAPPDIR, std::string& PDATAFILEDIR, ServerFacts& facts,
                             const ConnectionTarget& target) {
  PAPPDIR.clear();
  PDATAFILEDIR.clear();
  facts = ServerFacts();
  std::vector<Process> candidates = postmasters(serverProcesses());
  if (candidates.empty()) return;
  std::vector<std::string> pidFiles;
  for (const Process& candidate : candidates)
    pidFiles.push_back(readFileOrEmpty(dataDirectoryOf(candidate) + "postmaster.pid"));
  const size_t chosen = chooseServer(pidFiles, target, machineName());
  const Process& postmaster = candidates[chosen];
  std::string dataDirectory = dataDirectoryOf(postmaster);
  if (dataDirectory.empty()) return;
  PAPPDIR = postmaster.executable;
  PDATAFILEDIR = dataDirectory;
  const std::string hba = hbaFileSetting(postmaster.pid, dataDirectory);
  facts.hbaFile = hba.empty() ? dataDirectory + "pg_hba.conf" : hba;
  facts.port = portFromPostmasterPid(pidFiles[chosen]);
}

std::string chosenServerService(const ConnectionTarget&) { return {}; }

}  // namespace pgdynip
