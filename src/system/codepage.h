// Code-page services: the one seam between the program's 8-bit texts and the
// system's character sets. On Windows these are the ANSI and OEM code pages; the
// POSIX port works in UTF-8 and ASCII case mapping.
#pragma once

#include <string>
#include <string_view>

namespace pgdynip {

/// Converts UTF-8 text to the system's ANSI code page; a character without an
/// equivalent becomes the code page's default character. POSIX: unchanged.
std::string utf8ToAnsi(std::string_view utf8);

/// Converts an ANSI text to the console's OEM code page (CharToOemA). The result
/// has the length of the input; an empty input makes no system call. POSIX: unchanged.
std::string STRTOOEM(std::string_view ansi);

/// Lower-cases with the system's ANSI case mapping (CharLowerBuffA). POSIX: A-Z only.
std::string ansiLower(std::string_view text);

}  // namespace pgdynip
