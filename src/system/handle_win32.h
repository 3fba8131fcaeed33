// The owners of the Windows handles every Windows seam uses: a kernel HANDLE
// (closed by CloseHandle), and the few kinds that other calls end. Both null and
// INVALID_HANDLE_VALUE mean none.
#pragma once

#include <windows.h>

#include "system/owned.h"

namespace pgdynip {

inline bool isRealHandle(HANDLE handle) { return handle != INVALID_HANDLE_VALUE; }
inline bool closeHandle(HANDLE handle) { return CloseHandle(handle) != 0; }
inline bool closeSearch(HANDLE handle) { return FindClose(handle) != 0; }
inline bool freeLocal(HLOCAL memory) { return LocalFree(memory) == nullptr; }
inline bool closeService(SC_HANDLE handle) { return CloseServiceHandle(handle) != 0; }
inline bool closeEventSource(HANDLE source) { return DeregisterEventSource(source) != 0; }

using Handle = Owned<HANDLE, closeHandle, nullptr, isRealHandle>;
/// A FindFirstFileA search.
using FileSearch = Owned<HANDLE, closeSearch, nullptr, isRealHandle>;
/// Memory the system allocated for an answer (the security calls): LocalFree.
using LocalMemory = Owned<HLOCAL, freeLocal>;
/// A service manager or service handle.
using ServiceHandle = Owned<SC_HANDLE, closeService>;
/// A source of the event log (RegisterEventSourceA).
using EventSource = Owned<HANDLE, closeEventSource>;

}  // namespace pgdynip
