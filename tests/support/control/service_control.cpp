// service_control NAME: sends the paramchange control to the running service
// NAME (Wine's sc has no "control" verb). Exit code 0 when the service took it.
#include <windows.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (manager == nullptr) return 1;
  SC_HANDLE service = OpenServiceA(manager, argv[1], SERVICE_PAUSE_CONTINUE);
  SERVICE_STATUS status = {};
  const bool sent = service != nullptr && ControlService(service, SERVICE_CONTROL_PARAMCHANGE, &status);
  if (!sent) std::printf("ControlService failed: %lu\n", GetLastError());
  if (service != nullptr) CloseServiceHandle(service);
  CloseServiceHandle(manager);
  return sent ? 0 : 1;
}
