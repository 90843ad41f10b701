/*
 * Checks the conversion between a signed 64-bit count of nanoseconds since 2000-01-01 00:00 UTC
 * and calendar fields, and then the clocks built on that count. Fixed cases pin the limits of the
 * range, and a Python script recomputes random instants so that the library is not only compared
 * with itself. Instants go through Split and Fields into a line of text, which is what both the
 * tables and the Python output are matched against. The later tests cover time of day, timestamp
 * printing, the agreement of the clocks and the local zone offset.
 */
#include "Quorvane/Sys/Time.h"

#include <gtest/gtest.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/ScopedEnvironment.h"
#include "support/TempDir.h"
#include "Time/TimeOfDay.h"

namespace Time = Quorvane::Time;
using Time::CalendarTime;

namespace {

constexpr int64_t kSecond = Time::kNanosecondsPerSecond;

// The order and spacing must stay equal to the script's "split" print and to the strings in
// SplitTimeCases, because the comparison is on whole text. Weekday counts from Sunday as 0 and day
// of year from 0, so 2000-01-01, a Saturday, ends in "6 0".
std::string Fields(const CalendarTime& c) {
  std::ostringstream out;
  out << c.year << ' ' << c.month << ' ' << c.day << ' ' << c.hour << ' ' << c.minute << ' ' << c.second << ' '
      << c.nanosecond << ' ' << c.weekday << ' ' << c.dayOfYear;
  return out.str();
}

CalendarTime Split(int64_t time) {
  CalendarTime calendar{};
  Time::SplitTime(time, &calendar);
  return calendar;
}

// Python's datetime as the outside reference: "split <time>" prints the nine fields,
// "make <y> <m> <d> <h> <mi> <s> <ns>" prints the time.
const char* const kReference = R"(
import sys, datetime
utc = datetime.timezone.utc
epoch = datetime.datetime(2000, 1, 1, tzinfo=utc)
for line in open(sys.argv[1]):
    words = line.split()
    if words[0] == 'split':
        seconds, ns = divmod(int(words[1]), 10**9)
        d = epoch + datetime.timedelta(seconds=seconds)
        print(d.year, d.month, d.day, d.hour, d.minute, d.second, ns, d.isoweekday() % 7,
              d.timetuple().tm_yday - 1)
    else:
        y, m, day, h, mi, s, ns = map(int, words[1:])
        d = datetime.datetime(y, m, day, h, mi, s, tzinfo=utc)
        print((d - epoch) // datetime.timedelta(seconds=1) * 10**9 + ns)
)";

}  // namespace

TEST(Time, SplitTimeCases) {
  // A thousand seconds past the last second a signed 32-bit Unix time can hold. SplitTime clamps
  // the seconds to that limit, 2038-01-19 03:14:07, but keeps the nanoseconds, hence the 5 in the
  // expected fields.
  const int64_t after2038 = ((int64_t{1} << 31) - Time::kUnixSecondsAt2000 + 1000) * kSecond + 5;
  struct Case {
    int64_t time;
    const char* fields;
  };
  // Negative times round down, so -1 is the last nanosecond of 1999 and not a negative fraction.
  // The lowest int64_t is -9223372037 s plus 145224192 ns. Its seconds clamp to the 32-bit minimum
  // in 1901 while the fraction survives. Day 59 of 2000 is 29 February, with weekday (6 + 59) % 7
  // = 2.
  const Case cases[] = {
      {0, "2000 1 1 0 0 0 0 6 0"},
      {-1, "1999 12 31 23 59 59 999999999 5 364"},
      {(59 * 86400 + 3600) * kSecond + 7, "2000 2 29 1 0 0 7 2 59"},
      {(366 * 86400 - 1) * kSecond, "2000 12 31 23 59 59 0 0 365"},
      {after2038, "2038 1 19 3 14 7 5 2 18"},
      {std::numeric_limits<int64_t>::max(), "2038 1 19 3 14 7 854775807 2 18"},
      {std::numeric_limits<int64_t>::min(), "1901 12 13 20 45 52 145224192 5 346"},
  };
  for (const Case& c : cases) EXPECT_EQ(Fields(Split(c.time)), c.fields) << c.time;
}

TEST(Time, MakeTimeSaturatesInsteadOfOverflowing) {
  CalendarTime farFuture{300000, 1, 1, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(Time::MakeTime(farFuture), std::numeric_limits<int64_t>::max());
  // About 3.6e11 seconds, while int64_t nanoseconds reach only about 9.2e9, so an in-range year
  // can still saturate through another field.
  CalendarTime hugeHour{2000, 1, 1, 99999999, 0, 0, 0, 0, 0};
  EXPECT_EQ(Time::MakeTime(hugeHour), std::numeric_limits<int64_t>::max());
  CalendarTime lowestYear{std::numeric_limits<int32_t>::min(), 1, 1, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(Time::MakeTime(lowestYear), std::numeric_limits<int64_t>::min());
  // Weekday and day of year are ignored; fields past their range carry over.
  CalendarTime carried{2000, 1, 1, 25, 0, 0, 3, 4, 200};
  EXPECT_EQ(Time::MakeTime(carried), 25 * 3600 * kSecond + 3);
}

TEST(Time, ConversionsMatchPythonOverRandomInstants) {
  if (!QuorvaneTest::HaveTool("python3")) GTEST_SKIP() << "python3 missing";
  std::mt19937_64 random(1902);
  // Drawn from the 32-bit Unix range because SplitTime clamps outside it, and a clamped instant
  // could not survive the round trip through MakeTime below.
  std::uniform_int_distribution<int64_t> unixSeconds(std::numeric_limits<int32_t>::min(),
                                                     std::numeric_limits<int32_t>::max());
  std::uniform_int_distribution<int64_t> nanoseconds(0, kSecond - 1);

  std::ostringstream input;
  // Holds one result for each line written to input, in the same order. The final loop pairs them
  // with the script's output by position alone.
  std::vector<std::string> ours;
  for (int i = 0; i < 400; ++i) {
    const int64_t time = (unixSeconds(random) - Time::kUnixSecondsAt2000) * kSecond + nanoseconds(random);
    const CalendarTime calendar = Split(time);
    input << "split " << time << '\n';
    ours.push_back(Fields(calendar));
    EXPECT_EQ(Time::MakeTime(calendar), time);
  }
  for (int i = 0; i < 200; ++i) {
    CalendarTime c{};
    // Gives 1902 to 2037, the whole years inside the 32-bit range. Days stop at 28 so that any
    // month accepts them, as Python's datetime rejects a date such as 30 February.
    c.year = 1902 + static_cast<int32_t>(random() % 136);
    c.month = 1 + static_cast<int32_t>(random() % 12);
    c.day = 1 + static_cast<int32_t>(random() % 28);
    c.hour = static_cast<int32_t>(random() % 24);
    c.minute = static_cast<int32_t>(random() % 60);
    c.second = static_cast<int32_t>(random() % 60);
    c.nanosecond = static_cast<int32_t>(nanoseconds(random));
    // The random days never reach a leap day or a month's end, so the first two cases are replaced
    // by 29 February 1904 and the last nanosecond of the leap year 2036.
    if (i == 0) c = {1904, 2, 29, 12, 0, 0, 1, 0, 0};
    if (i == 1) c = {2036, 12, 31, 23, 59, 59, 999999999, 0, 0};
    input << "make " << c.year << ' ' << c.month << ' ' << c.day << ' ' << c.hour << ' ' << c.minute << ' ' << c.second
          << ' ' << c.nanosecond << '\n';
    ours.push_back(std::to_string(Time::MakeTime(c)));
  }

  QuorvaneTest::TempDir dir;
  QuorvaneTest::WriteWholeFile(dir / "reference.py", kReference);
  QuorvaneTest::WriteWholeFile(dir / "input", input.str());
  std::istringstream lines(QuorvaneTest::RunCommand("python3 '" + dir / "reference.py" + "' '" + dir / "input" + "'"));
  std::string line;
  for (size_t i = 0; i < ours.size(); ++i) {
    // Stops at the first missing line, so a script that failed or ended early gives one message
    // instead of a mismatch for every remaining case.
    ASSERT_TRUE(std::getline(lines, line)) << "reference output ended at " << i;
    EXPECT_EQ(ours[i], line) << "case " << i;
  }
}

TEST(Time, TimeOfDayKeepsHourAndMinute) {
  struct Case {
    CalendarTime at;
    int64_t expected;
  };
  // Seconds and smaller are dropped, not rounded: 23:59:59.999999999 gives 86340 s, which is
  // 23:59. The 1999 case is a negative time, about -41104 s, and must still count forward from its
  // own midnight.
  const Case cases[] = {
      {{2021, 6, 30, 23, 59, 59, 999999999, 0, 0}, 86340 * kSecond},
      {{1999, 12, 31, 12, 34, 56, 5, 0, 0}, (12 * 3600 + 34 * 60) * kSecond},
      {{2000, 1, 1, 0, 0, 59, 0, 0, 0}, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(Time::Detail::TimeOfDayAt(Time::MakeTime(c.at)), c.expected);
  const int64_t now = Time::GetTimeOfDay();
  EXPECT_GE(now, 0);
  EXPECT_LE(now, 86340 * kSecond);
  EXPECT_EQ(now % (60 * kSecond), 0);
}

TEST(Time, PrintTimestampWritesTenthsOfMilliseconds) {
  char* text = nullptr;
  size_t size = 0;
  FILE* memory = open_memstream(&text, &size);
  ASSERT_NE(memory, nullptr);
  // Digits past the tenth of a millisecond are cut: 123456700 ns is 1234.567 tenths and prints
  // 1234, where rounding would print 1235. Likewise 99999 ns prints 0000.
  Time::PrintTimestamp(memory, Time::MakeTime({2010, 3, 4, 12, 5, 9, 123456700, 0, 0}));
  Time::PrintTimestamp(memory, Time::MakeTime({2010, 3, 4, 1, 2, 3, 99999, 0, 0}));
  // The stream sets text and size when it is flushed or closed, so they are read only after this.
  // The buffer then belongs to the test, which frees it.
  std::fclose(memory);
  EXPECT_EQ(std::string(text, size), "12:05:09.1234 01:02:03.0000 ");
  std::free(text);
}

TEST(Time, ClocksAdvanceTogether) {
  timespec wall{};
  clock_gettime(CLOCK_REALTIME, &wall);
  const int64_t expectedNow = (wall.tv_sec - Time::kUnixSecondsAt2000) * kSecond + wall.tv_nsec;
  EXPECT_LT(std::llabs(Time::Now() - expectedNow), kSecond);

  // Read from the finest unit to the coarsest. Each later reading can then only be equal or ahead,
  // which the unsigned differences below rely on.
  const uint64_t ns = Time::GetMonotonicNanoseconds();
  const uint64_t us = Time::GetMonotonicMicroseconds();
  const uint32_t ms = Time::GetMonotonicMilliseconds();
  const uint32_t s = Time::GetMonotonicSeconds();
  EXPECT_GE(us, ns / 1000);
  EXPECT_LE(us - ns / 1000, 1000000u);
  // The millisecond count is 32 bits wide and wraps after about 49.7 days of uptime. Reducing both
  // sides to 32 bits before subtracting keeps the difference right across a wrap.
  EXPECT_LE(static_cast<uint32_t>(ms - static_cast<uint32_t>(ns / 1000000)), 1000u);
  EXPECT_LE(s - static_cast<uint32_t>(ns / 1000000000), 1u);

  // Taken before start, and read again only after the loop, so the span measured by Now encloses
  // the monotonic millisecond.
  const int64_t before = Time::Now();
  const uint64_t start = Time::GetMonotonicNanoseconds();
  // Spin until the monotonic clock has moved a millisecond; it never goes back, and Now moves with it.
  for (uint64_t last = start, next; (next = Time::GetMonotonicNanoseconds()) - start < 1000000; last = next) {
    ASSERT_GE(next, last);
  }
  EXPECT_GE(Time::Now() - before, 1000000);
}

TEST(Time, LocalTimeOffsetFollowsTheZone) {
  {
    QuorvaneTest::ScopedEnvironment zone("TZ", "QVT-2");  // two hours east of UTC
    tzset();
    EXPECT_EQ(Time::GetLocalTimeOffset(), 2 * 3600 * kSecond);
  }
  // Has to follow the inner block: the C library keeps the zone it last loaded until tzset reads
  // TZ again, and later tests would otherwise run with the test zone.
  tzset();
}
