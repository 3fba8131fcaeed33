#include "system/process.h"

namespace pgdynip {

void prepareProcess() {}

}  // namespace pgdynip
