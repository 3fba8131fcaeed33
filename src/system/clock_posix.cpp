#include "system/clock.h"

#include <errno.h>
#include <locale.h>
#include <sys/time.h>
#include <time.h>

namespace pgdynip {

static LocalTime fromTm(const tm& t, int millisecond) {
  return {t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, millisecond};
}

static LocalTime localNow(tm& t) {
  timeval now;
  gettimeofday(&now, nullptr);
  localtime_r(&now.tv_sec, &t);
  return fromTm(t, static_cast<int>(now.tv_usec / 1000));
}

LocalTime localNow() {
  tm t;
  return localNow(t);
}

void SystemClock::sleepMilliseconds(int milliseconds) {
  timespec delay{milliseconds / 1000, (milliseconds % 1000) * 1000000L};
  while (nanosleep(&delay, &delay) != 0 && errno == EINTR) {
  }
}

std::string localDateTimeStamp() {
  // The regional formats follow the environment, as they do for other programs.
  static const bool localeSet = (setlocale(LC_TIME, ""), true);
  (void)localeSet;
  tm t;
  LocalTime now = localNow(t);
  char date[128] = {}, clockTime[128] = {};
  // The locale's own date format is wanted here, two-digit year or not.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-y2k"
  strftime(date, sizeof date, "%x", &t);
#pragma GCC diagnostic pop
  strftime(clockTime, sizeof clockTime, "%X", &t);
  return dateTimeStamp(now, date, clockTime);
}

}  // namespace pgdynip
