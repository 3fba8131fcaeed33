#include "server/installation.h"

#include <cstdlib>

#include <dirent.h>

#include <fstream>

#include <limits.h>

#include <sstream>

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

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string procPath(long pid, const char* entry) { return "/proc/" + std::to_string(pid) + "/" + entry; }

bool isServerExecutable(const std::string& executable) {
  std::string name = executable.substr(executable.find_last_of('/') + 1);
  return name == "postgres" || name == "postmaster";
}

// Parent and start time from /proc/PID/stat; the fields after the command name,
// which may itself hold blanks and parentheses, are counted from its last ")".
bool readStat(Process& process) {
  std::string stat = readFile(procPath(process.pid, "stat"));
  size_t close = stat.rfind(')');
  if (close == std::string::npos) return false;
  std::istringstream fields(stat.substr(close + 1));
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
    process.executable = readLink(procPath(process.pid, "exe"));
    if (isServerExecutable(process.executable) && readStat(process)) servers.push_back(process);
  }
  closedir(proc);
  return servers;
}

// The postmaster started last: a server process whose parent is not one.
const Process* latestPostmaster(const std::vector<Process>& servers) {
  const Process* latest = nullptr;
  for (const Process& candidate : servers) {
    bool child = false;
    for (const Process& other : servers) child = child || other.pid == candidate.parent;
    if (!child && (!latest || candidate.startTime > latest->startTime ||
                   (candidate.startTime == latest->startTime && candidate.pid > latest->pid)))
      latest = &candidate;
  }
  return latest;
}

std::vector<std::string> arguments(long pid) {
  std::string text = readFile(procPath(pid, "cmdline"));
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
  std::string automatic = settingFromConfigText(readFile(dataDirectory + "postgresql.auto.conf"), "hba_file");
  hba = automatic.empty() ? settingFromConfigText(readFile(config), "hba_file") : automatic;
  return absoluteIn(dataDirectory, hba);
}

}  // namespace

void POSTGREDATAFILELOCATION(std::string& PAPPDIR, std::string& PDATAFILEDIR, std::string& hbaFile) {
  PAPPDIR.clear();
  PDATAFILEDIR.clear();
  hbaFile.clear();
  std::vector<Process> servers = serverProcesses();
  const Process* postmaster = latestPostmaster(servers);
  if (!postmaster) return;
  std::string dataDirectory = readLink(procPath(postmaster->pid, "cwd"));
  if (dataDirectory.empty()) return;
  if (dataDirectory.back() != '/') dataDirectory += '/';
  PAPPDIR = postmaster->executable;
  PDATAFILEDIR = dataDirectory;
  hbaFile = hbaFileSetting(postmaster->pid, dataDirectory);
}

}  // namespace pgdynip
