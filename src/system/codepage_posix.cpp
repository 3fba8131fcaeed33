/*
 * POSIX half of the code-page seam: texts pass through unchanged and lower-casing maps ASCII
 * letters only.
 */
#include "system/codepage.h"

#include "common/text.h"

namespace pgdynip {

std::string utf8ToAnsi(std::string_view utf8) { return std::string(utf8); }

std::string STRTOOEM(std::string_view ansi) { return std::string(ansi); }

std::string ansiLower(std::string_view text) { return asciiLower(text); }

}  // namespace pgdynip
