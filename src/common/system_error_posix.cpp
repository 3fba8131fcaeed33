/*
 * Looks up the C library's strerror text for an error number.
 */
#include "common/system_error.h"

#include <string.h>

namespace pgdynip {

std::string systemErrorText(unsigned long code) { return strerror(static_cast<int>(code)); }

}  // namespace pgdynip
