#include "system/process.h"

#include <windows.h>

#include <string>

namespace pgdynip {

void prepareProcess() {
  SetErrorMode(SEM_FAILCRITICALERRORS);
  // Any directory given here takes the current directory's place in the search.
  // The program's own is searched first anyway; the documented empty text does
  // the same on Windows, but Wine reads it as no directory and keeps the current one.
  char self[MAX_PATH];
  DWORD length = GetModuleFileNameA(nullptr, self, sizeof self);
  std::string program(self, length < sizeof self ? length : 0);
  SetDllDirectoryA(program.substr(0, program.find_last_of("\\/") + 1).c_str());
}

bool runsWithSuperuserRights() { return false; }

}  // namespace pgdynip
