#include "app/service.h"

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/postgres_conn.h"
#include "app/rule_policy.h"
#include "app/service_access.h"
#include "app/table_listener.h"
#include "hosts/pg_client.h"
#include "server/installation.h"
#include "system/clock.h"
#include "system/console.h"
#include "system/handle_win32.h"
#include "system/log_file.h"
#include "system/os_error.h"
#include "system/registry_win32.h"
#include "common/error.h"
#include "common/text.h"

namespace pgdynip {
namespace {

const DWORD kRestartDelayMillis = 60 * 1000;
const DWORD kFailureCountResetSeconds = 24 * 60 * 60;
const int kStopWaitMillis = 10 * 1000;
const int kStopPollMillis = 200;
const DWORD kStopWaitHintMillis = 3000;

/// The owner of a service manager or service handle.
class ServiceHandle {
 public:
  explicit ServiceHandle(SC_HANDLE handle) : handle_(handle) {}
  ~ServiceHandle() {
    if (handle_ != nullptr) CloseServiceHandle(handle_);
  }
  ServiceHandle(const ServiceHandle&) = delete;
  ServiceHandle& operator=(const ServiceHandle&) = delete;
  SC_HANDLE get() const { return handle_; }
  bool isOpen() const { return handle_ != nullptr; }

 private:
  SC_HANDLE handle_;
};

/// "WHAT: the system's reason (code)".
std::string failureText(const std::string& what, DWORD error) {
  return what + ": " + trimmed(systemErrorText(error)) + " (" + std::to_string(error) + ")";
}

[[noreturn]] void failWithLastError(const std::string& what) { throw Error(failureText(what, GetLastError())); }

using Settings = std::vector<OptionSetting>;

std::string serviceName(const Settings& settings) {
  std::string name = settingValue(settings, 'N');
  return name.empty() ? kDefaultServiceName : name;
}

std::string defaultLogFile(const std::string& name) {
  char folder[MAX_PATH] = {};
  DWORD length = GetEnvironmentVariableA("ProgramData", folder, sizeof folder);
  std::string base = length > 0 && length < sizeof folder ? std::string(folder, length) : "C:\\ProgramData";
  return base + "\\pgdynip\\" + name + ".log";
}

std::string logFileOf(const Settings& settings) {
  std::string log = settingValue(settings, 'l');
  return log.empty() ? defaultLogFile(serviceName(settings)) : log;
}

std::string fullPath(const std::string& path) {
  char buffer[MAX_PATH];
  DWORD length = GetFullPathNameA(path.c_str(), sizeof buffer, buffer, nullptr);
  if (length == 0 || length >= sizeof buffer) throw Error("Invalid path: " + path);
  return std::string(buffer, length);
}

/// The folder part of a full path, without its last backslash.
std::string folderOf(const std::string& path) {
  const size_t end = path.find_last_of("\\/");
  return end == std::string::npos ? std::string() : path.substr(0, end);
}

std::string thisProgram() {
  char buffer[MAX_PATH];
  DWORD length = GetModuleFileNameA(nullptr, buffer, sizeof buffer);
  if (length == 0 || length >= sizeof buffer) failWithLastError("Can't find the program's own path");
  return std::string(buffer, length);
}

/// The "--listen=CHANNEL" and "--listen-interval=SECONDS" arguments, taken out
/// of arguments: the letter options are read in order, these go through to the
/// run as given.
std::vector<std::string> takeListenArguments(std::vector<std::string>& arguments) {
  std::vector<std::string> taken;
  std::erase_if(arguments, [&](const std::string& argument) {
    const bool interval = argument == "--listen-interval" || argument.rfind("--listen-interval=", 0) == 0;
    if (argument.rfind("--listen=", 0) != 0 && !interval) return false;
    taken.push_back(argument);
    return true;
  });
  return taken;
}

/// What the service manager starts: this program with runservice, the name, the
/// log file and the connection options that were given (the last of each).
std::string serviceCommandLineOf(const Settings& settings, const std::string& name, const std::string& logFile,
                                 const std::vector<std::string>& listen = {}) {
  Settings passed = {{'N', name}, {'l', logFile}};
  for (char option : {'d', 'u', 'h', 't'})
    if (hasSetting(settings, option)) passed.push_back({option, settingValue(settings, option)});
  for (const OptionSetting& setting : settings)
    if (setting.name == kRuleOption) passed.push_back(setting);
  std::string command = serviceCommandLine(thisProgram(), "runservice", passed);
  // Refused now, not at each start of the service; a good value is digits alone.
  listenIntervalSeconds(listen);
  for (const std::string& argument : listen) {
    if (argument.rfind("--listen=", 0) == 0 && !isChannelName(argument.substr(std::string("--listen=").size())))
      throw Error("--listen needs a channel name (letters, digits and _, not starting with a digit, at most 63 bytes): " +
                  escapedControls(argument));
    command += " " + argument;
  }
  return command;
}

DWORD startTypeOf(const Settings& settings) {
  const std::string type = settingValue(settings, 'S');
  if (type.empty() || type == "auto") return SERVICE_AUTO_START;
  if (type == "demand") return SERVICE_DEMAND_START;
  throw Error("The start type (-S) is auto or demand, not " + type);
}

void setDependency(SC_HANDLE service, const std::string& server) {
  // A double-NUL list. CreateServiceA stores it wrongly under Wine; this call
  // stores it right everywhere.
  std::string dependencies = server + '\0' + '\0';
  if (!ChangeServiceConfigA(service, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, nullptr, nullptr, nullptr,
                            dependencies.c_str(), nullptr, nullptr, nullptr))
    failWithLastError("Can't make the service depend on " + server);
}

void setDescription(SC_HANDLE service, const std::string& server) {
  std::string text = "Keeps the IPv4 block of the pg_hba.conf of " + server +
                     " in step with the dynamic-DNS clients of the table dynamicdnshost.";
  SERVICE_DESCRIPTIONA description = {text.data()};
  if (!ChangeServiceConfig2A(service, SERVICE_CONFIG_DESCRIPTION, &description))
    failWithLastError("Can't set the service's description");
}

/// Restarts 60 s after a failure. Answers a warning when the service manager
/// will not count an orderly end with an exit code as a failure; empty otherwise.
std::string setRestartOnFailure(SC_HANDLE service) {
  SC_ACTION actions[3] = {{SC_ACTION_RESTART, kRestartDelayMillis},
                          {SC_ACTION_RESTART, kRestartDelayMillis},
                          {SC_ACTION_RESTART, kRestartDelayMillis}};
  SERVICE_FAILURE_ACTIONSA failure = {};
  failure.dwResetPeriod = kFailureCountResetSeconds;
  failure.cActions = 3;
  failure.lpsaActions = actions;
  if (!ChangeServiceConfig2A(service, SERVICE_CONFIG_FAILURE_ACTIONS, &failure))
    failWithLastError("Can't set the service's failure actions");
  SERVICE_FAILURE_ACTIONS_FLAG flag = {TRUE};
  if (ChangeServiceConfig2A(service, SERVICE_CONFIG_FAILURE_ACTIONS_FLAG, &flag)) return {};
  return failureText(
      "Warning: the service manager restarts the service only after a crash, not after it ends with "
      "exit code 1",
      GetLastError());
}

/// The owner of memory the security calls allocate for their answers (LocalFree).
class LocalMemory {
 public:
  LocalMemory() = default;
  ~LocalMemory() {
    if (memory_ != nullptr) LocalFree(memory_);
  }
  LocalMemory(const LocalMemory&) = delete;
  LocalMemory& operator=(const LocalMemory&) = delete;
  template <typename T>
  T* receive() {
    return reinterpret_cast<T*>(&memory_);
  }
  void* get() const { return memory_; }

 private:
  void* memory_ = nullptr;
};

std::string sidText(PSID sid) {
  LocalMemory text;
  if (!ConvertSidToStringSidA(sid, text.receive<char*>())) failWithLastError("Can't read a security identifier");
  return static_cast<const char*>(text.get());
}

/// The SID of the service's account in text form; empty for LocalSystem (no -U,
/// or the service manager's name for it).
std::string accountSid(const std::string& account) {
  if (account.empty() || lstrcmpiA(account.c_str(), "LocalSystem") == 0) return {};
  // ".\NAME" is the service manager's form for a local account.
  const std::string name = account.rfind(".\\", 0) == 0 ? account.substr(2) : account;
  alignas(DWORD) BYTE sid[SECURITY_MAX_SID_SIZE];
  DWORD sidSize = sizeof sid;
  char domain[256];
  DWORD domainSize = sizeof domain;
  SID_NAME_USE use;
  if (!LookupAccountNameA(nullptr, name.c_str(), sid, &sidSize, domain, &domainSize, &use))
    failWithLastError("Can't find the account " + account);
  return sidText(sid);
}

/// The folder's owner and access list (either may be left out).
struct FolderSecurity {
  LocalMemory descriptor;
  PSID owner = nullptr;
  PACL dacl = nullptr;
};

void readSecurity(const std::string& folder, SECURITY_INFORMATION what, FolderSecurity& security) {
  DWORD status = GetNamedSecurityInfoA(folder.c_str(), SE_FILE_OBJECT, what,
                                       what & OWNER_SECURITY_INFORMATION ? &security.owner : nullptr, nullptr,
                                       what & DACL_SECURITY_INFORMATION ? &security.dacl : nullptr, nullptr,
                                       security.descriptor.receive<PSECURITY_DESCRIPTOR>());
  if (status != ERROR_SUCCESS) throw Error(failureText("Can't read the access list of " + folder, status));
}

/// True when the folder's access list lets ordinary users add files to it (see
/// ordinaryUsersMayWrite); a missing access list lets everybody.
bool ordinaryUsersMayWriteTo(const std::string& folder) {
  FolderSecurity security;
  readSecurity(folder, DACL_SECURITY_INFORMATION, security);
  if (security.dacl == nullptr) return true;
  std::vector<AccessEntry> entries;
  for (DWORD index = 0; index < security.dacl->AceCount; ++index) {
    ACE_HEADER* header = nullptr;
    if (!GetAce(security.dacl, index, reinterpret_cast<void**>(&header))) continue;
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
    auto* allowed = reinterpret_cast<ACCESS_ALLOWED_ACE*>(header);
    entries.push_back({true, (header->AceFlags & INHERIT_ONLY_ACE) != 0, allowed->Mask,
                       sidText(reinterpret_cast<PSID>(&allowed->SidStart))});
  }
  return ordinaryUsersMayWrite(entries);
}

/// The SID of the user this process runs as, in text form.
std::string ownUserSid() {
  Handle token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.receive())) failWithLastError("Can't read our own token");
  alignas(TOKEN_USER) BYTE buffer[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
  DWORD size = 0;
  if (!GetTokenInformation(token.get(), TokenUser, buffer, sizeof buffer, &size))
    failWithLastError("Can't read our own token");
  return sidText(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid);
}

/// A log folder that is there already must be a plain folder that belongs to the
/// Administrators, SYSTEM or the administrator who registers: one an ordinary user
/// made (ProgramData lets them) is theirs to fill with links.
void checkFoundLogFolder(const std::string& folder) {
  const DWORD attributes = GetFileAttributesA(folder.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
    throw Error("The log folder " + folder + " is not a folder");
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
    throw Error("The log folder " + folder + " is a link or a junction: name a plain folder with -l");
  FolderSecurity security;
  readSecurity(folder, OWNER_SECURITY_INFORMATION, security);
  if (security.owner != nullptr &&
      (IsWellKnownSid(security.owner, WinBuiltinAdministratorsSid) || IsWellKnownSid(security.owner, WinLocalSystemSid) ||
       sidText(security.owner) == ownUserSid()))
    return;
  throw Error("The log folder " + folder + " belongs to " +
              (security.owner == nullptr ? std::string("nobody") : sidText(security.owner)) +
              ", not to the Administrators or SYSTEM: remove it, or name another folder with -l");
}

/// Makes the log file's folder with the service's access list (logFolderSecurity),
/// or checks the one that is there (checkFoundLogFolder). Answers a warning when
/// a folder that was there lets ordinary users write to it; empty otherwise.
std::string prepareLogFolder(const std::string& folder, const std::string& account) {
  const std::string sddl = logFolderSecurity(accountSid(account));
  LocalMemory descriptor;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl.c_str(), SDDL_REVISION_1,
                                                            descriptor.receive<PSECURITY_DESCRIPTOR>(), nullptr))
    failWithLastError("Can't build the log folder's access list " + sddl);
  SECURITY_ATTRIBUTES attributes = {sizeof attributes, descriptor.get(), FALSE};
  if (CreateDirectoryA(folder.c_str(), &attributes)) return {};
  if (GetLastError() != ERROR_ALREADY_EXISTS) failWithLastError("Can't make the log folder " + folder);
  checkFoundLogFolder(folder);
  if (!ordinaryUsersMayWriteTo(folder)) return {};
  return "Warning: ordinary users may add files to the log folder " + folder + "; its access list is left as it is";
}

/// A warning when ordinary users may add files to the program's own folder: a
/// DLL put there is loaded into the service, which runs as LocalSystem by default.
std::string programFolderWarning() {
  const std::string folder = folderOf(thisProgram());
  if (!ordinaryUsersMayWriteTo(folder)) return {};
  return "Warning: ordinary users may add files to " + folder +
         ", the program's folder: a library put there runs in the service. Move the program to a folder only "
         "administrators may write to (Program Files)";
}

void setPasswordFile(const std::string& name, const std::string& passFile) {
  RegistryKey key(kServicesKey + name, KEY_SET_VALUE);
  if (key.get() == nullptr) failWithLastError("Can't open the service's registry key");
  std::string environment = "PGPASSFILE=" + passFile + '\0' + '\0';
  LONG status =
      RegSetValueExA(key.get(), "Environment", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(environment.data()),
                     static_cast<DWORD>(environment.size()));
  if (status != ERROR_SUCCESS) throw Error(failureText("Can't set the service's environment", status));
}

const char* const kNoPasswordOption =
    "register takes no -p: the service's command line can be read by every local user. Put the password in the "
    "client library's password file and name that file with -f";

int registerService(std::vector<std::string> arguments) {
  const std::vector<std::string> listen = takeListenArguments(arguments);
  const Settings settings = readOptionsInOrder(arguments);
  if (hasSetting(settings, 'p')) throw Error(kNoPasswordOption);
  // A bad rule option or table is refused now, not at each start of the service.
  readRulePolicy(arguments);
  tableOption(arguments);
  rulesFileOption(arguments);
  const std::string name = serviceName(settings);
  // Discovery takes the last such service: it must never be the watchdog itself.
  if (contains(name, "postgresql-")) throw Error("The service name cannot contain \"postgresql-\": " + name);
  const DWORD startType = startTypeOf(settings);
  const std::string logFile = fullPath(logFileOf(settings));
  const std::string passFile = hasSetting(settings, 'f') ? fullPath(settingValue(settings, 'f')) : std::string();
  const std::string command = serviceCommandLineOf(settings, name, logFile, listen);

  const std::string server =
      chosenServerService({settingValue(settings, 'h'), toInt32OrZero(settingValue(settings, 't'))});
  if (server.empty()) throw Error("Can't detect the PostgreSQL service");
  ServiceHandle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CREATE_SERVICE));
  if (!manager.isOpen()) failWithLastError("Can't open the service manager");

  const std::string account = settingValue(settings, 'U');
  const std::string accountPassword = settingValue(settings, 'P');
  std::vector<std::string> warnings = {programFolderWarning(), prepareLogFolder(folderOf(logFile), account)};
  const std::string displayName = name == kDefaultServiceName ? "pgdynip watchdog" : "pgdynip watchdog (" + name + ")";
  ServiceHandle service(CreateServiceA(manager.get(), name.c_str(), displayName.c_str(), SERVICE_ALL_ACCESS,
                                       SERVICE_WIN32_OWN_PROCESS, startType, SERVICE_ERROR_NORMAL, command.c_str(),
                                       nullptr, nullptr, nullptr, account.empty() ? nullptr : account.c_str(),
                                       account.empty() ? nullptr : accountPassword.c_str()));
  if (!service.isOpen()) failWithLastError("Can't create the service " + name);
  try {
    setDependency(service.get(), server);
    setDescription(service.get(), server);
    warnings.push_back(setRestartOnFailure(service.get()));
    if (!passFile.empty()) setPasswordFile(name, passFile);
  } catch (...) {
    DeleteService(service.get());
    throw;
  }
  console().writeLine("Service " + name + " registered; it starts after " + server + " and logs to " + logFile);
  for (const std::string& warning : warnings)
    if (!warning.empty()) console().writeLine(warning);
  return 0;
}

bool waitForStopped(SC_HANDLE service) {
  for (int waited = 0;; waited += kStopPollMillis) {
    SERVICE_STATUS status = {};
    if (!QueryServiceStatus(service, &status)) return false;
    if (status.dwCurrentState == SERVICE_STOPPED) return true;
    if (waited >= kStopWaitMillis) return false;
    Sleep(kStopPollMillis);
  }
}

int unregisterService(const std::vector<std::string>& arguments) {
  const std::string name = serviceName(readOptionsInOrder(arguments));
  ServiceHandle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (!manager.isOpen()) failWithLastError("Can't open the service manager");
  ServiceHandle service(OpenServiceA(manager.get(), name.c_str(), SERVICE_STOP | SERVICE_QUERY_STATUS | DELETE));
  if (!service.isOpen()) failWithLastError("Can't open the service " + name);
  SERVICE_STATUS status = {};
  if (!ControlService(service.get(), SERVICE_CONTROL_STOP, &status) && GetLastError() != ERROR_SERVICE_NOT_ACTIVE)
    console().writeLine(failureText("Can't stop the service " + name, GetLastError()));
  const bool stopped = waitForStopped(service.get());
  if (!DeleteService(service.get())) failWithLastError("Can't remove the service " + name);
  console().writeLine(stopped ? "Service " + name + " stopped and removed"
                              : "Service " + name + " did not stop within 10 s; it is removed once it stops");
  return 0;
}

/// The Windows Event Log as the sink of last resort, for lines the log file
/// cannot take.
class EventLogSink : public LineSink {
 public:
  explicit EventLogSink(const std::string& source) : source_(RegisterEventSourceA(nullptr, source.c_str())) {}
  ~EventLogSink() override {
    if (source_ != nullptr) DeregisterEventSource(source_);
  }
  EventLogSink(const EventLogSink&) = delete;
  EventLogSink& operator=(const EventLogSink&) = delete;

  void writeLine(std::string_view text) override {
    std::string line(text);
    const char* strings[] = {line.c_str()};
    if (source_ == nullptr || !ReportEventA(source_, EVENTLOG_ERROR_TYPE, 0, 0, nullptr, 1, 0, strings, nullptr))
      throw Error("Neither the log file nor the event log can be written");
  }

 private:
  HANDLE source_;
};

/// What the service's threads share. The service manager calls ServiceMain
/// without a context of ours, so the one run is reached through a global.
struct ServiceRun {
  Settings settings;                   ///< runservice's options, read in order
  std::vector<std::string> arguments;  ///< the program, "runservice", then the settings as "--X=value"
  std::string name;
  SERVICE_STATUS_HANDLE status = nullptr;
  std::atomic<bool> stop = false;
  PassRequests requests;  ///< the paramchange control asks for a pass here
  std::mutex reportLock;
  bool stopped = false;
  DWORD checkPoint = 0;
  int exitCode = 1;
};

ServiceRun* theRun = nullptr;

void report(ServiceRun& run, DWORD state, int exitCode = 0) {
  std::lock_guard<std::mutex> lock(run.reportLock);
  if (run.stopped) return;
  SERVICE_STATUS status = {};
  status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  status.dwCurrentState = state;
  status.dwControlsAccepted =
      state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN | SERVICE_ACCEPT_PARAMCHANGE : 0;
  if (exitCode != 0) {
    // The service manager's failure actions apply to a non-zero exit code.
    status.dwWin32ExitCode = ERROR_SERVICE_SPECIFIC_ERROR;
    status.dwServiceSpecificExitCode = static_cast<DWORD>(exitCode);
  }
  const bool pending = state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING;
  status.dwWaitHint = pending ? kStopWaitHintMillis : 0;
  status.dwCheckPoint = pending ? ++run.checkPoint : 0;
  run.stopped = state == SERVICE_STOPPED;
  SetServiceStatus(run.status, &status);
}

DWORD WINAPI controlHandler(DWORD control, DWORD, void*, void* context) {
  ServiceRun& run = *static_cast<ServiceRun*>(context);
  switch (control) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN:
      run.stop = true;
      report(run, SERVICE_STOP_PENDING);
      return NO_ERROR;
    case SERVICE_CONTROL_PARAMCHANGE:
      run.requests.ask();
      return NO_ERROR;
    case SERVICE_CONTROL_INTERROGATE:
      return NO_ERROR;
  }
  return ERROR_CALL_NOT_IMPLEMENTED;
}

// The watchdog's run with the log file in place of the console; answers its exit code.
int monitorIntoLog(ServiceRun& run) {
  const std::string logPath = logFileOf(run.settings);
  EventLogSink events(run.name);
  // register makes the folder with the service's access list; made here, it would
  // inherit whatever its parent grants.
  const std::string folder = folderOf(logPath);
  if (!folder.empty() && GetFileAttributesA(folder.c_str()) == INVALID_FILE_ATTRIBUTES)
    events.writeLine("The log folder " + folder + " is missing: this run's lines go to the event log. Register the " +
                     "service again to make the folder.");
  LogFile log(logPath, events);
  try {
    SystemClock clock;
    TPostgresConn application(run.arguments, clock, log);
    application.stopWhen(run.stop);
    application.servePassRequests(run.requests);
    report(run, SERVICE_RUNNING);
    application.run();
    const int exitCode = run.stop ? 0 : application.exitCode();
    log.writeLine(exitCode == 0 ? "Service " + run.name + " stopped"
                                : "Service " + run.name + " ends with exit code " + std::to_string(exitCode));
    return exitCode;
  } catch (const std::exception& e) {
    events.writeLine(std::string("Service ") + run.name + " ends: " + e.what());
    return 1;
  }
}

void WINAPI serviceMain(DWORD, char**) {
  ServiceRun& run = *theRun;
  run.status = RegisterServiceCtrlHandlerExA(run.name.c_str(), controlHandler, &run);
  if (run.status == nullptr) return;
  report(run, SERVICE_START_PENDING);
  try {
    run.exitCode = monitorIntoLog(run);
  } catch (...) {
    run.exitCode = 1;  // nothing could be written anywhere; the exit code is the report
  }
  report(run, SERVICE_STOPPED, run.exitCode);
}

int runService(const std::vector<std::string>& arguments) {
  ServiceRun run;
  std::vector<std::string> options(arguments.begin() + 2, arguments.end());
  const std::vector<std::string> listen = takeListenArguments(options);
  run.settings = readOptionsInOrder(options);
  run.arguments = {arguments[0], arguments[1]};
  for (const std::string& argument : longFormArguments(run.settings)) run.arguments.push_back(argument);
  run.arguments.insert(run.arguments.end(), listen.begin(), listen.end());
  run.name = serviceName(run.settings);
  theRun = &run;
  SERVICE_TABLE_ENTRYA table[] = {{run.name.data(), serviceMain}, {nullptr, nullptr}};
  if (!StartServiceCtrlDispatcherA(table))
    throw Error(
        failureText("runservice is for the service manager; register the service and start it", GetLastError()));
  theRun = nullptr;
  return run.exitCode;
}

}  // namespace

bool isServiceWord(const std::string& word) {
  return word == "register" || word == "runservice" || word == "unregister";
}

std::vector<std::string> serviceUsageLines() {
  return {"      register [-N name] [-S auto|demand] [-U account -P password] [-l logfile] [-f passfile] -d -u -h -t",
          "      runservice -N name ... (run by the service manager)", "      unregister [-N name]"};
}

int runServiceWord(const std::vector<std::string>& arguments) {
  const std::string& word = arguments.at(1);
  const std::vector<std::string> options(arguments.begin() + 2, arguments.end());
  try {
    if (word == "register") return registerService(options);
    if (word == "unregister") return unregisterService(options);
    return runService(arguments);
  } catch (const std::exception& e) {
    try {
      console().writeLine(e.what());
    } catch (...) {
      // No console (a service without its manager): the exit code tells.
    }
    return 1;
  }
}

}  // namespace pgdynip
