#include "system/memory.h"

namespace pgdynip {

// The process heap gives blocks above its threshold back as they are freed, and
// the look-up threads share it.
void releaseFreeMemory() {}

}  // namespace pgdynip
