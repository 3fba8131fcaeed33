/*
 * Stamps each line with the local time and appends it whole through appendToFile. When the append
 * is refused, a line naming the file and the reason goes to the fallback, then the unstamped line.
 */
#include "system/log_file.h"

#include <cstdio>

#include "common/error.h"
#include "common/platform.h"

namespace pgdynip {

std::string stampedLine(const LocalTime& t, std::string_view text) {
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d ", t.year, t.month, t.day, t.hour, t.minute,
                t.second);
  return stamp + std::string(text);
}

void LogFile::writeLine(std::string_view text) {
  try {
    appendToFile(path_, stampedLine(localNow(), text) + kLineEnd);
  } catch (const Error& refused) {
    fallback_.writeLine("The log file " + path_ + " cannot be written: " + refused.what());
    fallback_.writeLine(text);
  }
}

}  // namespace pgdynip
