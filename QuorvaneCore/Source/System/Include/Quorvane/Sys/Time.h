// The system's one time unit, a signed 64-bit count of nanoseconds since 2000-01-01 00:00:00 UTC,
// the monotonic clocks for time-outs and rates, and calendar conversions (always UTC).
#pragma once

#include <cstdint>
#include <cstdio>

namespace Quorvane::Time {

// Unix seconds at 2000-01-01 00:00:00 UTC.
inline constexpr int64_t kUnixSecondsAt2000 = 946684800;
inline constexpr int64_t kNanosecondsPerSecond = 1000000000;

struct CalendarTime {
  int32_t year;        // four digits
  int32_t month;       // 1-12
  int32_t day;         // 1-31
  int32_t hour;        // 0-23
  int32_t minute;      // 0-59
  int32_t second;      // 0-60
  int32_t nanosecond;  // 0-999,999,999
  int32_t weekday;     // 0-6, 0 = Sunday
  int32_t dayOfYear;   // 0-365
};

// The wall clock is read once; after that the current time advances with the monotonic clock,
// so changes of the system clock while the program runs do not move it.
int64_t Now();

uint64_t GetMonotonicNanoseconds();
uint64_t GetMonotonicMicroseconds();
uint32_t GetMonotonicMilliseconds();  // wraps after about 49.7 days
uint32_t GetMonotonicSeconds();
// Moves all of the clocks above forward at once, as if that much time had passed, so that tests
// reach time-outs of minutes without waiting for them. The programs never call it.
void AdvanceClocks(uint64_t nanoseconds);

// Times whose Unix seconds fall outside 32 bits split as the nearest 32-bit instant, keeping
// their own nanosecond field.
void SplitTime(int64_t time, CalendarTime* calendar);
// Uses year to nanosecond; ignores weekday and day of year. Out-of-range fields carry over as in
// the platform's conversion; results beyond the 64-bit range saturate.
int64_t MakeTime(const CalendarTime& calendar);

// The current UTC hour and minute as a time on 2000-01-01 (0 to 86,340 x 10^9, steps by minute).
int64_t GetTimeOfDay();
// Local time minus UTC, in nanoseconds, at the current instant.
int64_t GetLocalTimeOffset();

// Writes "HH:MM:SS.ffff " (the last field in tenths of milliseconds).
void PrintTimestamp(FILE* file, int64_t time);

}  // namespace Quorvane::Time
