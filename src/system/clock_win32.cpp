/*
 * Windows half of the clock. GetLocalTime gives the local date-time and Sleep does the wait, and
 * each SYSTEMTIME field goes into LocalTime unchanged.
 */
#include "system/clock.h"

#include <windows.h>

namespace pgdynip {

static LocalTime fromSystemTime(const SYSTEMTIME& st) {
  return {st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond, st.wMilliseconds};
}

LocalTime localNow() {
  SYSTEMTIME st;
  GetLocalTime(&st);
  return fromSystemTime(st);
}

void SystemClock::sleepMilliseconds(int milliseconds) { Sleep(static_cast<DWORD>(milliseconds)); }

std::string localDateTimeStamp() {
  SYSTEMTIME st;
  // One GetLocalTime reading feeds both the formatted texts and the LocalTime, so dateTimeStamp's
  // midnight check sees the same instant the texts show.
  GetLocalTime(&st);
  char date[128] = {}, clockTime[128] = {};
  GetDateFormatA(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &st, nullptr, date, sizeof date);
  GetTimeFormatA(LOCALE_USER_DEFAULT, 0, &st, nullptr, clockTime, sizeof clockTime);
  return dateTimeStamp(fromSystemTime(st), date, clockTime);
}

}  // namespace pgdynip
