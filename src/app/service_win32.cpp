// The Windows half of the service words: the calls to the service manager that
// register and unregister the watchdog, and its run under that manager. What the
// words make of their arguments is service_plan.cpp's; the log folder's and the
// program folder's access lists are service_access_win32.cpp's.
#include "app/service.h"

#include <windows.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/postgres_conn.h"
#include "app/service_access.h"
#include "app/service_plan.h"
#include "app/table_listener.h"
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

// After each of the three failures counted in setRestartOnFailure, the manager waits this long
// before it restarts the service.
const DWORD kRestartDelayMillis = 60 * 1000;
// One day, in seconds: a day with no failure sets the manager's failure count back to zero.
const DWORD kFailureCountResetSeconds = 24 * 60 * 60;
// unregister polls the service's state for at most this long, every kStopPollMillis: 51 queries
// and 50 sleeps at most.
const int kStopWaitMillis = 10 * 1000;
const int kStopPollMillis = 200;
// The wait hint that report sends with each pending state.
const DWORD kStopWaitHintMillis = 3000;

[[noreturn]] void failWithLastError(const std::string& what) { throwOsFailure(what, GetLastError()); }

std::string programData() {
  char folder[MAX_PATH] = {};
  DWORD length = GetEnvironmentVariableA("ProgramData", folder, sizeof folder);
  // On success the length leaves out the NUL; if the variable is missing it is 0, and if it does
  // not fit it is the size needed. Either failure gives an empty string.
  return length > 0 && length < sizeof folder ? std::string(folder, length) : std::string();
}

std::string fullPath(const std::string& path) {
  char buffer[MAX_PATH];
  DWORD length = GetFullPathNameA(path.c_str(), sizeof buffer, buffer, nullptr);
  // A path longer than the buffer returns the size needed, so length at or above the buffer size
  // means the full path did not fit.
  if (length == 0 || length >= sizeof buffer) throw Error("Invalid path: " + path);
  return std::string(buffer, length);
}

std::string thisProgram() {
  char buffer[MAX_PATH];
  DWORD length = GetModuleFileNameA(nullptr, buffer, sizeof buffer);
  // A truncated path returns the buffer's size, so the same test catches it.
  if (length == 0 || length >= sizeof buffer) failWithLastError("Can't find the program's own path");
  return std::string(buffer, length);
}

void setDependency(SC_HANDLE service, const std::string& server) {
  // A double-NUL list. CreateServiceA stores it wrongly under Wine; this call
  // stores it right everywhere.
  std::string dependencies = server + '\0' + '\0';
  // The three SERVICE_NO_CHANGE values and the null pointers leave every other setting as
  // CreateServiceA stored it.
  if (!ChangeServiceConfigA(service, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, nullptr, nullptr, nullptr,
                            dependencies.c_str(), nullptr, nullptr, nullptr))
    failWithLastError("Can't make the service depend on " + server);
}

void setDescription(SC_HANDLE service, const std::string& server) {
  std::string text = serviceDescription(server);
  // The structure takes a non-const pointer; text must live until the call returns.
  SERVICE_DESCRIPTIONA description = {text.data()};
  if (!ChangeServiceConfig2A(service, SERVICE_CONFIG_DESCRIPTION, &description))
    failWithLastError("Can't set the service's description");
}

/// Restarts 60 s after a failure. Answers a warning when the service manager
/// will not count an orderly end with an exit code as a failure.
std::optional<std::string> setRestartOnFailure(SC_HANDLE service) {
  // The manager repeats the last action for later failures, so every failure leads to a restart.
  SC_ACTION actions[3] = {{SC_ACTION_RESTART, kRestartDelayMillis},
                          {SC_ACTION_RESTART, kRestartDelayMillis},
                          {SC_ACTION_RESTART, kRestartDelayMillis}};
  SERVICE_FAILURE_ACTIONSA failure = {};
  failure.dwResetPeriod = kFailureCountResetSeconds;
  failure.cActions = 3;
  failure.lpsaActions = actions;
  if (!ChangeServiceConfig2A(service, SERVICE_CONFIG_FAILURE_ACTIONS, &failure))
    failWithLastError("Can't set the service's failure actions");
  // TRUE makes the failure actions also apply when the service stops on its own with a non-zero
  // exit code, which report sends for a failed run.
  SERVICE_FAILURE_ACTIONS_FLAG flag = {TRUE};
  if (ChangeServiceConfig2A(service, SERVICE_CONFIG_FAILURE_ACTIONS_FLAG, &flag)) return std::nullopt;
  return osFailureText(
      "Warning: the service manager restarts the service only after a crash, not after it ends with "
      "exit code 1",
      GetLastError());
}

void setPasswordFile(const std::string& name, const std::string& passFile) {
  LONG status = ERROR_SUCCESS;
  // The registry key is opened for writing under the services key, by the name just given to
  // CreateServiceA.
  const RegistryKey key = openRegistryKey(kServicesKey + name, KEY_SET_VALUE, &status);
  if (!key.isOpen()) throwOsFailure("Can't open the service's registry key", status);
  // REG_MULTI_SZ wants each string NUL-ended and one more NUL to end the list; the size passed
  // counts both NULs.
  std::string environment = "PGPASSFILE=" + passFile + '\0' + '\0';
  status = RegSetValueExA(key.get(), "Environment", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(environment.data()),
                          static_cast<DWORD>(environment.size()));
  if (status != ERROR_SUCCESS) throwOsFailure("Can't set the service's environment", status);
}

// Registers the watchdog. The log and password files are made absolute first, because the service
// will not run in this shell's current folder. The server service it must follow is found before
// the manager is opened, so a failed lookup creates nothing.
int registerService(const std::vector<std::string>& arguments) {
  const RegisterRequest request = readRegisterRequest(arguments, programData());
  const std::string logFile = fullPath(request.logFile);
  const std::string passFile = request.passFile ? fullPath(*request.passFile) : std::string();
  const std::string command = serviceCommandLineOf(thisProgram(), request, logFile);

  const std::string server =
      chosenServerService({settingValue(request.settings, 'h'), toInt32OrZero(settingValue(request.settings, 't'))});
  if (server.empty()) throw Error("Can't detect the PostgreSQL service");
  const ServiceHandle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CREATE_SERVICE));
  if (!manager.isOpen()) failWithLastError("Can't open the service manager");

  const std::string account = settingValue(request.settings, 'U');
  const std::string accountPassword = settingValue(request.settings, 'P');
  // A warning is empty when there is nothing to say. The log folder is prepared for the service's
  // account before the service exists.
  std::vector<std::optional<std::string>> warnings = {programFolderWarning(folderOf(thisProgram())),
                                                      prepareLogFolder(folderOf(logFile), account)};
  // Any start value other than demand gives an automatic start.
  const DWORD startType = request.start == ServiceStart::demand ? SERVICE_DEMAND_START : SERVICE_AUTO_START;
  // A null account makes the service run as LocalSystem; a password is passed only together with
  // an account.
  const ServiceHandle service(CreateServiceA(
      manager.get(), request.name.c_str(), request.displayName.c_str(), SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
      startType, SERVICE_ERROR_NORMAL, command.c_str(), nullptr, nullptr, nullptr,
      account.empty() ? nullptr : account.c_str(), account.empty() ? nullptr : accountPassword.c_str()));
  if (!service.isOpen()) failWithLastError("Can't create the service " + request.name);
  // Once the service exists, any later setting that fails deletes it again and rethrows, so a
  // failed register leaves no half-configured service.
  try {
    setDependency(service.get(), server);
    setDescription(service.get(), server);
    warnings.push_back(setRestartOnFailure(service.get()));
    if (!passFile.empty()) setPasswordFile(request.name, passFile);
  } catch (...) {
    DeleteService(service.get());
    throw;
  }
  // Warnings come after the success line, so that an error can never be mistaken for success.
  console().writeLine("Service " + request.name + " registered; it starts after " + server + " and logs to " + logFile);
  for (const std::optional<std::string>& warning : warnings)
    if (warning) console().writeLine(*warning);
  return 0;
}

// Answers true once the service reports stopped; false if the status can't be read or it is still
// running after kStopWaitMillis.
bool waitForStopped(SC_HANDLE service) {
  for (int waited = 0;; waited += kStopPollMillis) {
    SERVICE_STATUS status = {};
    if (!QueryServiceStatus(service, &status)) return false;
    if (status.dwCurrentState == SERVICE_STOPPED) return true;
    // This test comes after the query, so the state at exactly 10 s is still checked.
    if (waited >= kStopWaitMillis) return false;
    Sleep(kStopPollMillis);
  }
}

// Asks the service to stop and removes it. A failed stop is only written, so that removal goes on.
int unregisterService(const std::vector<std::string>& arguments) {
  const std::string name = serviceName(readOptionsInOrder(arguments));
  const ServiceHandle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (!manager.isOpen()) failWithLastError("Can't open the service manager");
  const ServiceHandle service(OpenServiceA(manager.get(), name.c_str(), SERVICE_STOP | SERVICE_QUERY_STATUS | DELETE));
  if (!service.isOpen()) failWithLastError("Can't open the service " + name);
  SERVICE_STATUS status = {};
  // A service that is already stopped answers ERROR_SERVICE_NOT_ACTIVE, which counts as no
  // failure.
  if (!ControlService(service.get(), SERVICE_CONTROL_STOP, &status) && GetLastError() != ERROR_SERVICE_NOT_ACTIVE)
    console().writeLine(osFailureText("Can't stop the service " + name, GetLastError()));
  const bool stopped = waitForStopped(service.get());
  // DeleteService only marks the service; the manager removes it once it has stopped and its
  // handles are closed.
  if (!DeleteService(service.get())) failWithLastError("Can't remove the service " + name);
  console().writeLine(stopped ? "Service " + name + " stopped and removed"
                              : "Service " + name + " did not stop within 10 s; it is removed once it stops");
  return 0;
}

/// The Windows Event Log as the sink of last resort, for lines the log file
/// cannot take.
class EventLogSink : public LineSink {
 public:
  // If RegisterEventSourceA fails the handle stays unopened, and every writeLine then throws.
  explicit EventLogSink(const std::string& source) : source_(RegisterEventSourceA(nullptr, source.c_str())) {}

  void writeLine(std::string_view text) override {
    std::string line(text);
    const char* strings[] = {line.c_str()};
    // Each line becomes one error event with a single string. The throw is what LogFile's caller
    // sees when the last sink fails too.
    if (!source_.isOpen() || !ReportEventA(source_.get(), EVENTLOG_ERROR_TYPE, 0, 0, nullptr, 1, 0, strings, nullptr))
      throw Error("Neither the log file nor the event log can be written");
  }

 private:
  EventSource source_;
};

/// What the service's threads share.
struct ServiceRun {
  // Read by serviceMain for the service name, and by monitorIntoLog for the settings and the
  // watchdog's arguments.
  ServiceRunRequest request;
  // Set by serviceMain; every report goes through it.
  SERVICE_STATUS_HANDLE status = nullptr;
  // Set on the control handler's thread and read by the watchdog, so it is atomic.
  std::atomic<bool> stop = false;
  PassRequests requests;  ///< the paramchange control asks for a pass here
  // Control handler and service thread both call report; this lock keeps the check point and the
  // stopped flag consistent.
  std::mutex reportLock;
  // Once SERVICE_STOPPED is reported, later reports are dropped, such as a stop that comes in
  // late.
  bool stopped = false;
  DWORD checkPoint = 0;
  // Starts at 1, so a run that never sets it, with no control handler, ends as a failure.
  int exitCode = 1;
};

// The service manager calls ServiceMain without a context of ours: the one run
// is reached through this pointer while the dispatcher runs.
ServiceRun* theRun = nullptr;

// Sends the state to the service manager. Only the running state accepts stop, shutdown and
// parameter change.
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
  // Pending states get a 3 s hint and a rising check point: start pending sends 1, a later stop
  // pending 2. Other states send 0 for both.
  const bool pending = state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING;
  status.dwWaitHint = pending ? kStopWaitHintMillis : 0;
  status.dwCheckPoint = pending ? ++run.checkPoint : 0;
  run.stopped = state == SERVICE_STOPPED;
  SetServiceStatus(run.status, &status);
}

// Runs on the dispatcher's thread with the run given at registration.
DWORD WINAPI controlHandler(DWORD control, DWORD, void*, void* context) {
  ServiceRun& run = *static_cast<ServiceRun*>(context);
  switch (control) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN:
      // The watchdog watches this flag through stopWhen and ends its loop; its end is reported by
      // serviceMain.
      run.stop = true;
      report(run, SERVICE_STOP_PENDING);
      return NO_ERROR;
    case SERVICE_CONTROL_PARAMCHANGE:
      // A parameter change asks the watchdog for one pass.
      run.requests.ask();
      return NO_ERROR;
    case SERVICE_CONTROL_INTERROGATE:
      return NO_ERROR;
  }
  // The manager is told this handler does not take any other control.
  return ERROR_CALL_NOT_IMPLEMENTED;
}

// The watchdog's run with the log file in place of the console; answers its exit code.
int monitorIntoLog(ServiceRun& run) {
  const std::string& name = run.request.name;
  // The log path comes from the settings, with ProgramData as its default base.
  const std::string logPath = serviceLogFile(run.request.settings, programData());
  EventLogSink events(name);
  // register makes the folder with the service's access list; made here, it would
  // inherit whatever its parent grants.
  const std::string folder = folderOf(logPath);
  // An empty folder means a bare file name, which is not checked.
  if (!folder.empty() && GetFileAttributesA(folder.c_str()) == INVALID_FILE_ATTRIBUTES)
    events.writeLine("The log folder " + folder + " is missing: this run's lines go to the event log. Register the " +
                     "service again to make the folder.");
  // The event sink is created first because LogFile sends its failures there.
  LogFile log(logPath, events);
  try {
    SystemClock clock;
    TPostgresConn application(run.request.arguments, clock, log);
    application.stopWhen(run.stop);
    application.servePassRequests(run.requests);
    // Running is reported only once the watchdog is built, so a failure to build it goes to the
    // event log and ends with 1.
    report(run, SERVICE_RUNNING);
    application.run();
    // A requested stop ends with 0, so the failure actions do not restart a service that was
    // stopped on purpose.
    const int exitCode = run.stop ? 0 : application.exitCode();
    log.writeLine(exitCode == 0 ? "Service " + name + " stopped"
                                : "Service " + name + " ends with exit code " + std::to_string(exitCode));
    return exitCode;
  } catch (const std::exception& e) {
    // A failure of the event log itself escapes to serviceMain, which treats it as exit code 1.
    events.writeLine("Service " + name + " ends: " + e.what());
    return 1;
  }
}

// Runs on a thread the dispatcher starts; the arguments the manager passes are ignored in favour
// of the request read before dispatching.
void WINAPI serviceMain(DWORD, char**) {
  ServiceRun& run = *theRun;
  run.status = RegisterServiceCtrlHandlerExA(run.request.name.c_str(), controlHandler, &run);
  // Without a control handler nothing can be reported; run.exitCode stays 1.
  if (run.status == nullptr) return;
  report(run, SERVICE_START_PENDING);
  try {
    run.exitCode = monitorIntoLog(run);
  } catch (...) {
    run.exitCode = 1;  // nothing could be written anywhere; the exit code is the report
  }
  // A non-zero exit code goes out as a service-specific error, which the failure actions count.
  report(run, SERVICE_STOPPED, run.exitCode);
}

// Runs as the service process. The call blocks in the dispatcher until serviceMain returns, then
// answers its exit code.
int runService(const std::vector<std::string>& arguments) {
  ServiceRun run;
  run.request = readRunServiceRequest(arguments);
  // Set before dispatching, because serviceMain reads it. Cleared afterwards, because run is a
  // local.
  theRun = &run;
  // The table ends with a null entry; the name must be a non-const pointer into a string that
  // outlives the dispatcher.
  SERVICE_TABLE_ENTRYA table[] = {{run.request.name.data(), serviceMain}, {nullptr, nullptr}};
  // Fails at once when the process was not started by the service manager, for example when run
  // from a shell.
  const bool dispatched = StartServiceCtrlDispatcherA(table);
  theRun = nullptr;
  if (!dispatched)
    throwOsFailure("runservice is for the service manager; register the service and start it", GetLastError());
  return run.exitCode;
}

}  // namespace

// Only these three exact words, in lower case.
bool isServiceWord(const std::string& word) {
  return word == "register" || word == "runservice" || word == "unregister";
}

std::vector<std::string> serviceUsageLines() {
  return {"      register [-N name] [-S auto|demand] [-U account -P password] [-l logfile] [-f passfile] -d -u -h -t",
          "      runservice -N name ... (run by the service manager)", "      unregister [-N name]"};
}

// arguments must hold the program and the word at least; the word must already pass isServiceWord,
// since any other word runs the service.
int runServiceWord(const std::vector<std::string>& arguments) {
  const std::string& word = arguments.at(1);
  // register and unregister read only what follows the word.
  const std::vector<std::string> options(arguments.begin() + 2, arguments.end());
  try {
    if (word == "register") return registerService(options);
    if (word == "unregister") return unregisterService(options);
    // runservice reads the whole command line, the program and the word included.
    return runService(arguments);
  } catch (const std::exception& e) {
    // Writing the message can itself throw when there is no console; the exit code is then all
    // that is left.
    try {
      console().writeLine(e.what());
    } catch (...) {
      // No console (a service without its manager): the exit code tells.
    }
    return 1;
  }
}

}  // namespace pgdynip
