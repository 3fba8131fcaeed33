#include "system/clock.h"

namespace pgdynip {

// Days from 1899-12-30 to the given civil date (proleptic Gregorian calendar).
static long daysFromEpoch(int year, int month, int day) {
  // Shift the year to start in March so that the leap day comes last.
  year -= month <= 2;
  long era = (year >= 0 ? year : year - 399) / 400;
  long yearOfEra = year - era * 400;
  long dayOfYear = (153L * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  long dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  const long kUnixEpochFrom1899 = 25569;  // 1970-01-01 counted from 1899-12-30
  return era * 146097 + dayOfEra - 719468 + kUnixEpochFrom1899;
}

double toDays(const LocalTime& time) {
  double seconds = time.hour * 3600.0 + time.minute * 60.0 + time.second + time.millisecond / 1000.0;
  return static_cast<double>(daysFromEpoch(time.year, time.month, time.day)) + seconds / 86400.0;
}

double SystemClock::now() { return toDays(localNow()); }

std::string dateTimeStamp(const LocalTime& time, const std::string& date, const std::string& clockTime) {
  if (time.hour == 0 && time.minute == 0 && time.second == 0) return date;
  return date + " " + clockTime;
}

}  // namespace pgdynip
