// The allocator's free memory, given back to the system after a pass: a pass
// over a large table allocates tens of MiB that would otherwise stay with the
// idle watchdog until the next pass.
#pragma once

namespace pgdynip {

/// Gives the allocator's free memory back to the system (glibc: malloc_trim of
/// every arena); nothing on Windows, whose heap gives back large blocks itself.
/// Never fails.
void releaseFreeMemory();

/// Releases the free memory when it goes, however the scope it guards ends.
class FreeMemoryReleasedAtEnd {
 public:
  FreeMemoryReleasedAtEnd() = default;
  ~FreeMemoryReleasedAtEnd() { releaseFreeMemory(); }
  FreeMemoryReleasedAtEnd(const FreeMemoryReleasedAtEnd&) = delete;
  FreeMemoryReleasedAtEnd& operator=(const FreeMemoryReleasedAtEnd&) = delete;
};

}  // namespace pgdynip
