#include "system/process.h"

#include <unistd.h>

namespace pgdynip {

void prepareProcess() {}

bool runsWithSuperuserRights() { return geteuid() == 0; }

}  // namespace pgdynip
