// The local clock and the sleep of the monitoring cycle, behind one seam so that
// the schedule can be driven in tests.
#pragma once

#include <string>

namespace pgdynip {

/// A broken-down local date and time.
struct LocalTime {
  int year = 1899, month = 12, day = 30;
  int hour = 0, minute = 0, second = 0, millisecond = 0;
};

/// The local date-time as a count of days since 1899-12-30 00:00: the whole part
/// is the date, the fraction the time of day.
double toDays(const LocalTime& time);

/// The reload line's stamp: the date, one blank and the time; the time and its
/// blank are left out at exactly 00:00:00.
std::string dateTimeStamp(const LocalTime& time, const std::string& date, const std::string& clockTime);

/// The clock the monitoring cycle looks at.
class Clock {
 public:
  virtual ~Clock() = default;
  /// The current local date-time in days (toDays).
  virtual double now() = 0;
  virtual void sleepMilliseconds(int milliseconds) = 0;
};

/// The system's local clock: GetLocalTime and Sleep on Windows, localtime_r and
/// nanosleep on POSIX.
class SystemClock : public Clock {
 public:
  double now() override;
  void sleepMilliseconds(int milliseconds) override;
};

/// The current local date and time.
LocalTime localNow();

/// The current local date and time in the system's regional formats: Windows the
/// short date and the long time format (GetDateFormatA / GetTimeFormatA); POSIX
/// the locale's "%x" and "%X", with LC_TIME taken from the environment.
std::string localDateTimeStamp();

}  // namespace pgdynip
