// The system's own text for an error number: FormatMessageA on Windows (in the
// system's default language, its trailing line break kept), strerror on POSIX.
#pragma once

#include <string>

namespace pgdynip {

/// The system's message for the code; empty when the system has none.
std::string systemErrorText(unsigned long code);

}  // namespace pgdynip
