#include "system/codepage.h"

#include <windows.h>

#include <vector>

namespace pgdynip {

std::string utf8ToAnsi(std::string_view utf8) {
  if (utf8.empty()) return {};
  int wideLength = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::vector<wchar_t> wide(static_cast<size_t>(wideLength));
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), wideLength);
  // Without best fit a missing character becomes the default character, not a
  // look-alike. A UTF-8 ANSI code page takes no flags, and misses no character.
  const DWORD flags = GetACP() == CP_UTF8 ? 0 : WC_NO_BEST_FIT_CHARS;
  int ansiLength = WideCharToMultiByte(CP_ACP, flags, wide.data(), wideLength, nullptr, 0, nullptr, nullptr);
  std::string ansi(static_cast<size_t>(ansiLength), '\0');
  WideCharToMultiByte(CP_ACP, flags, wide.data(), wideLength, ansi.data(), ansiLength, nullptr, nullptr);
  return ansi;
}

std::string STRTOOEM(std::string_view ansi) {
  if (ansi.empty()) return {};
  std::string source(ansi);
  std::string oem(source.size(), '\0');
  CharToOemA(source.c_str(), oem.data());
  return oem;
}

std::string ansiLower(std::string_view text) {
  std::string out(text);
  if (!out.empty()) CharLowerBuffA(out.data(), static_cast<DWORD>(out.size()));
  return out;
}

}  // namespace pgdynip
