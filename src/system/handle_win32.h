// The owner of a Windows HANDLE, used by every Windows seam: the handle is
// closed when the owner goes. Both null and INVALID_HANDLE_VALUE mean none.
#pragma once

#include <windows.h>

namespace pgdynip {

class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE handle) : handle_(handle) {}
  ~Handle() { close(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;

  HANDLE get() const { return handle_; }
  bool isOpen() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
  /// Closes the one held and returns the place for a call to store a new one in.
  HANDLE* receive() {
    close();
    return &handle_;
  }
  /// Closes it now; returns false, with GetLastError() set, when CloseHandle
  /// fails. Closing a closed one succeeds.
  bool close() {
    if (!isOpen()) return true;
    HANDLE handle = handle_;
    handle_ = nullptr;
    return CloseHandle(handle) != 0;
  }

 private:
  HANDLE handle_ = nullptr;
};

}  // namespace pgdynip
