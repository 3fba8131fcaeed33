#include "system/log_file.h"

#include <cstdio>

#include "common/platform.h"

namespace pgdynip {

std::string stampedLine(const LocalTime& t, std::string_view text) {
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d ", t.year, t.month, t.day, t.hour, t.minute,
                t.second);
  return stamp + std::string(text);
}

void LogFile::writeLine(std::string_view text) {
  std::string reason;
  if (appendToFile(path_, stampedLine(localNow(), text) + kLineEnd, reason)) return;
  fallback_.writeLine("The log file " + path_ + " cannot be written: " + reason);
  fallback_.writeLine(text);
}

}  // namespace pgdynip
