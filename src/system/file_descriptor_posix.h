// The owner of a POSIX file descriptor, used by every POSIX seam: the
// descriptor is closed when the owner goes.
#pragma once

#include <unistd.h>

namespace pgdynip {

class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() { close(); }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;

  int get() const { return fd_; }
  bool isOpen() const { return fd_ >= 0; }
  /// Closes the one held, then holds fd.
  void reset(int fd) {
    close();
    fd_ = fd;
  }
  /// Closes it now; returns false, with errno set, when close reports an error
  /// (a late write error on some file systems). Closing a closed one succeeds.
  bool close() {
    if (fd_ < 0) return true;
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_ = -1;
};

}  // namespace pgdynip
