/*
 * Names the lock file beside a path with a fixed suffix.
 */
#include "hba/file_lock.h"

namespace pgdynip {

std::string lockFileFor(const std::string& path) { return path + ".pgdynip-lock"; }

}  // namespace pgdynip
