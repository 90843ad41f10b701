// Calendar fields to and from the time unit, through the C library's UTC conversions.
#include <time.h>

#include <cerrno>
#include <cstdint>
#include <limits>

#include "Quorvane/Sys/Time.h"
#include "Time/TimeOfDay.h"

namespace Quorvane::Time {

// Works in whole seconds plus a remainder of 0 to 999999999 ns. Seconds outside the 32-bit Unix
// range are clamped, so an instant after 2038-01-19 03:14:07 UTC yields that second, while the
// nanosecond field still comes from the unclamped time.
void SplitTime(int64_t time, CalendarTime* calendar) {
  int64_t seconds = time / kNanosecondsPerSecond;
  int64_t nanoseconds = time % kNanosecondsPerSecond;
  // C++ division truncates towards zero, so times before 2000 need flooring. For time -1 the
  // division gives second 0 and remainder -1; this turns them into second -1 and 999999999 ns.
  if (nanoseconds < 0) {
    nanoseconds += kNanosecondsPerSecond;
    seconds -= 1;
  }
  int64_t unixSeconds = seconds + kUnixSecondsAt2000;
  if (unixSeconds < std::numeric_limits<int32_t>::min()) unixSeconds = std::numeric_limits<int32_t>::min();
  if (unixSeconds > std::numeric_limits<int32_t>::max()) unixSeconds = std::numeric_limits<int32_t>::max();

  const time_t platformSeconds = static_cast<time_t>(unixSeconds);
  tm fields{};
  gmtime_r(&platformSeconds, &fields);
  calendar->year = fields.tm_year + 1900;
  calendar->month = fields.tm_mon + 1;
  calendar->day = fields.tm_mday;
  calendar->hour = fields.tm_hour;
  calendar->minute = fields.tm_min;
  calendar->second = fields.tm_sec;
  calendar->nanosecond = static_cast<int32_t>(nanoseconds);
  calendar->weekday = fields.tm_wday;
  calendar->dayOfYear = fields.tm_yday;
}

// Out-of-range fields are carried by timegm, so 32 January becomes 1 February. Results that do not
// fit saturate at kMin or kMax.
int64_t MakeTime(const CalendarTime& calendar) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  tm fields{};
  // Fields may come from parsed text: a year near the 32-bit limits must not wrap.
  if (__builtin_sub_overflow(calendar.year, 1900, &fields.tm_year)) return calendar.year < 0 ? kMin : kMax;
  if (__builtin_sub_overflow(calendar.month, 1, &fields.tm_mon)) return kMin;
  fields.tm_mday = calendar.day;
  fields.tm_hour = calendar.hour;
  fields.tm_min = calendar.minute;
  fields.tm_sec = calendar.second;
  // -1 is also the valid result for 1969-12-31 23:59:59, so only errno tells failure apart, and it
  // must be cleared first.
  errno = 0;
  const time_t unixSeconds = timegm(&fields);
  if (unixSeconds == static_cast<time_t>(-1) && errno == EOVERFLOW) return calendar.year < 1970 ? kMin : kMax;

  int64_t time = 0;
  const int64_t seconds = static_cast<int64_t>(unixSeconds) - kUnixSecondsAt2000;
  // 64-bit nanoseconds reach about 292 years either side of 2000, so the year 2300 saturates to
  // kMax.
  if (__builtin_mul_overflow(seconds, kNanosecondsPerSecond, &time) ||
      __builtin_add_overflow(time, static_cast<int64_t>(calendar.nanosecond), &time)) {
    return seconds < 0 ? kMin : kMax;
  }
  return time;
}

namespace Detail {

// Works in UTC: 13:45:30 on any day within SplitTime's range becomes 2000-01-01 13:45:00. The
// weekday and day of year go stale here, which is harmless because MakeTime does not read them.
int64_t TimeOfDayAt(int64_t time) {
  CalendarTime calendar{};
  SplitTime(time, &calendar);
  calendar.year = 2000;
  calendar.month = 1;
  calendar.day = 1;
  calendar.second = 0;
  calendar.nanosecond = 0;
  return MakeTime(calendar);
}

}  // namespace Detail

int64_t GetTimeOfDay() { return Detail::TimeOfDayAt(Now()); }

int64_t GetLocalTimeOffset() {
  const time_t now = ::time(nullptr);
  tm local{};
  if (localtime_r(&now, &local) == nullptr) return 0;
  // tm_gmtoff is seconds east of UTC with daylight saving included, so UTC+1 gives 3600 s in
  // nanoseconds.
  return static_cast<int64_t>(local.tm_gmtoff) * kNanosecondsPerSecond;
}

void PrintTimestamp(FILE* file, int64_t time) {
  if (file == nullptr) return;
  CalendarTime calendar{};
  SplitTime(time, &calendar);
  std::fprintf(file, "%02d:%02d:%02d.%04d ", calendar.hour, calendar.minute, calendar.second,
               calendar.nanosecond / 100000);
}

}  // namespace Quorvane::Time
