#include "system/memory.h"

#include <malloc.h>

namespace pgdynip {

#if defined(__GLIBC__)
namespace {

// glibc gives each thread that allocates an arena of its own, up to eight per
// core, and keeps them after the thread ends: the name look-ups' threads would
// each leave one behind. One arena serves them all; set before any thread starts.
const bool oneArena = mallopt(M_ARENA_MAX, 1) == 1;

}  // namespace
#endif

void releaseFreeMemory() {
#if defined(__GLIBC__)
  static_cast<void>(oneArena);
  malloc_trim(0);
#endif
}

}  // namespace pgdynip
