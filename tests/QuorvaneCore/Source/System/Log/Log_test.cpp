/*
 * Runs the log against real files: lines go in through Printf, and the tests check paths, headers,
 * time prefixes and closing by reading back what reached the disk. The log is one shared state, so
 * the fixture resets it around each case and points slot 0 at a temporary folder before the first
 * line is written. Written text is sure to be on disk only after its file is closed, so a check
 * closes the files itself, waits for the background writer to do it, or shuts the log down. The
 * entry search and the path builder are also called directly, with hand-made entries and times.
 */
#include "Quorvane/Sys/Log.h"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "Quorvane/Sys/Memory.h"
#include "Quorvane/Sys/System.h"
#include "Quorvane/Sys/Time.h"
#include "Log/LogState.h"
#include "support/TempDir.h"

namespace Log = Quorvane::Log;
namespace Time = Quorvane::Time;
namespace fs = std::filesystem;

namespace {

// Both kinds of header contain this line twice, so two rules in a file mean exactly one header.
const char kRule[] = "#-----------------------------------------------------------\n";

std::string MachineName() {
  char name[256];
  Quorvane::System::GetMachineName(name, sizeof name);
  return name;
}

// The start header as the log must have written it, from the log's own start time.
std::string StartHeader() {
  // Taken from the log's state rather than the clock, so the expected text matches to the last
  // digit however late the test calls this.
  Time::CalendarTime start{};
  Time::SplitTime(Log::Detail::State().startTime, &start);
  char when[64];
  // Dividing by 100000 leaves the first four of nine fraction digits: 123456789 ns becomes 1234.
  std::snprintf(when, sizeof when, "%04d-%02d-%02d %02d:%02d:%02d.%04d", start.year, start.month, start.day,
                start.hour, start.minute, start.second, start.nanosecond / 100000);
  return std::string("\n") + kRule + "# System started at " + when + "\n# system: " + MachineName() + "\n" + kRule;
}

// "hh:mm:ss.ffff " at the start of the text.
bool HasTimePrefix(const std::string& text) {
  // Each '0' accepts one digit and the other characters must match exactly. The shape is 14
  // characters without its NUL, which is why the tests find a line's own text at offset 14.
  static const char kShape[] = "00:00:00.0000 ";
  if (text.size() < sizeof kShape - 1) return false;
  for (size_t i = 0; i + 1 < sizeof kShape; ++i) {
    // The cast is needed because isdigit is undefined for negative values, which a plain char can
    // hold.
    const bool digit = std::isdigit(static_cast<unsigned char>(text[i])) != 0;
    if (kShape[i] == '0' ? !digit : text[i] != kShape[i]) return false;
  }
  return true;
}

// The text's lines, each without its line end.
std::vector<std::string> Lines(const std::string& text) {
  // A final line end adds no empty entry, while an empty line in the middle is kept: "a\n\nb\n"
  // gives "a", "" and "b". A last line without a line end still counts.
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

// Uses the clock at the time of the call, so it matches only a header written on the same calendar
// day.
std::string DateHeader() {
  Time::CalendarTime today{};
  Time::SplitTime(Time::Now(), &today);
  char date[16];
  std::snprintf(date, sizeof date, "%04d-%02d-%02d", today.year, today.month, today.day);
  return std::string("\n") + kRule + "# " + date + "\n# system: " + MachineName() + "\n" + kRule;
}

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  // The search resumes one character after each hit, so overlapping matches count too: "aa" occurs
  // twice in "aaa".
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Whether the log's entry for the name holds an open file.
bool IsOpen(const char* name) {
  // The background writer can close files at the same time, so the entries are read under the
  // lock. A refused lock also gives false, and then Unlock must not be called.
  if (!Log::Lock(0)) return false;
  bool open = false;
  for (const Log::FileEntry& entry : Log::Detail::State().files) {
    // Free entries have a null name, which strcmp must not see.
    if (entry.name != nullptr && std::strcmp(entry.name, name) == 0) open = entry.file != nullptr;
  }
  Log::Unlock();
  return open;
}

// IsOpen takes and releases the lock in each round, which leaves the writer room to close the file
// between polls. After ten seconds the wait gives up with false instead of hanging the test run.
bool WaitUntilClosed(const char* name) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (IsOpen(name)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Every case starts with a fresh log whose slot 0 writes into a temporary folder.
class LogTest : public ::testing::Test {
 protected:
  // The reset comes first because it clears the options set after it. Setting the periods here
  // also undoes the short ones that the writer test chooses. setUpTime_ must be read before the
  // folder option, or it would be no lower bound for the log's start time.
  void SetUp() override {
    Log::Detail::ResetForTesting();
    Log::SetWriterPeriods(100, 5000);
    base_ = dir_.Path() + "/";
    setUpTime_ = Time::Now();
    // The first use of the log, which fixes its start time.
    Log::SetSlotOption(0, Log::kOptionDirectory, reinterpret_cast<intptr_t>(base_.c_str()));
  }
  // Runs before the fixture's members are destroyed, so the log lets go of its files while the
  // temporary folder still exists.
  void TearDown() override { Log::Detail::ResetForTesting(); }

  // Closes the files first so that buffered lines reach the disk. The next Printf to the same name
  // therefore opens its file again.
  std::string Read(const std::string& name) {
    Log::CloseAllFiles(0);
    return QuorvaneTest::ReadWholeFile(dir_ / name);
  }

  QuorvaneTest::TempDir dir_;
  std::string base_;
  int64_t setUpTime_ = 0;
};

}  // namespace

TEST_F(LogTest, FirstLineMakesTheFolderAndWritesTheStartHeader) {
  // Taken before the first line is printed: a start time no later than this shows that the option
  // call in SetUp fixed it, not Printf.
  const int64_t before = Time::Now();
  Log::Printf(0, "Logs/x.log", "hello %d\n", 42);
  Log::Printf(0, "Logs/x.log", "second\n");
  const std::string text = Read("Logs/x.log");
  EXPECT_GE(Log::Detail::State().startTime, setUpTime_);
  EXPECT_LE(Log::Detail::State().startTime, before);
  const std::string header = StartHeader();
  ASSERT_EQ(text.substr(0, header.size()), header);
  const std::vector<std::string> lines = Lines(text.substr(header.size()));
  ASSERT_EQ(lines.size(), 2u) << text;
  EXPECT_TRUE(HasTimePrefix(lines[0]));
  EXPECT_EQ(lines[0].substr(14), "hello 42");
  EXPECT_TRUE(HasTimePrefix(lines[1]));
  EXPECT_EQ(lines[1].substr(14), "second");
  Time::CalendarTime start{};
  Time::SplitTime(before, &start);
  // Hours stand at offset 0 and minutes at offset 3 of the prefix; both are turned into minutes of
  // the day.
  const int minutes = std::stoi(lines[0].substr(0, 2)) * 60 + std::stoi(lines[0].substr(3, 2));
  // The modulus carries the check over midnight: 23:59 before and 00:00 in the prefix give (0 -
  // 1439 + 1440) % 1440 = 1. A prefix earlier than the reference gives a large number and fails.
  EXPECT_LE((minutes - (start.hour * 60 + start.minute) + 1440) % 1440, 1) << "the prefix is the UTC time of day";
}

// The header depends on whether the file is new and whether this name has already had its start
// header, so the steps build on each other and cannot be reordered.
TEST_F(LogTest, ReopenedFilesGetNoHeaderAndNewFilesTheDateHeader) {
  Log::Printf(0, "a.log", "one\n");
  Log::CloseFiles(0);
  Log::Printf(0, "a.log", "two\n");
  std::string text = Read("a.log");
  EXPECT_EQ(Count(text, "System started"), 1u);
  EXPECT_EQ(Count(text, kRule), 2u) << "no further header on reopening";

  // Read has just closed the file, so the next line has to create it anew. The start header was
  // already given out for this name, which leaves the date header.
  fs::remove(dir_ / "a.log");
  Log::Printf(0, "a.log", "three\n");
  text = Read("a.log");
  EXPECT_EQ(text.substr(0, DateHeader().size()), DateHeader());
  EXPECT_NE(text.find("three\n"), std::string::npos);

  // An open mode other than appending counts every open as a new file.
  Log::SetSlotOption(0, Log::kOptionOpenMode, reinterpret_cast<intptr_t>("w"));
  Log::Printf(0, "a.log", "four\n");
  // Opening with "w" also empties the file, so the line from the previous step must be gone.
  text = Read("a.log");
  EXPECT_EQ(text.substr(0, DateHeader().size()), DateHeader());
  EXPECT_EQ(text.find("three"), std::string::npos);
}

TEST_F(LogTest, WriterClosesIdleAndLongOpenFiles) {
  // Short periods make the writer sweep often enough for the test to watch it.
  Log::SetWriterPeriods(2, 10);
  Log::SetSlotOption(5, Log::kOptionIdleTime, 40);
  Log::Printf(5, "idle.log", "line\n");
  EXPECT_TRUE(IsOpen("idle.log"));
  ASSERT_TRUE(WaitUntilClosed("idle.log"));
  // Reads the file directly, not through Read, whose CloseAllFiles would hide whether the writer's
  // close put the line on disk.
  EXPECT_NE(QuorvaneTest::ReadWholeFile(dir_ / "idle.log").find("line\n"), std::string::npos)
      << "closing flushes the file";

  // Slots 1 and 2 close their files at the next sweep even while they are written to.
  Log::Printf(1, "busy.log", "first\n");
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Starts at one for the line "first", written before the loop.
  int lines = 1;
  while (IsOpen("busy.log") && std::chrono::steady_clock::now() < deadline) {
    Log::Printf(1, "busy.log", "more\n");
    ++lines;
  }
  EXPECT_FALSE(IsOpen("busy.log"));
  // The start header has five line ends: the blank line, two rules and two text lines. With three
  // "more" lines the file has nine, and 9 - 5 = 4 lines. If the file is closed and reopened
  // unnoticed inside the loop, the sum still holds, because reopening adds no header.
  EXPECT_EQ(Count(QuorvaneTest::ReadWholeFile(dir_ / "busy.log"), "\n") - 5, static_cast<size_t>(lines));

  // A slot's own limits win over slot 0's; slot 0's defaults keep a fresh file open.
  Log::Printf(0, "steady.log", "kept\n");
  // Slot 5's idle time of 40 and the short sweep periods are still in force here, and neither may
  // close slot 0's file.
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  EXPECT_TRUE(IsOpen("steady.log"));
}

// The first sixteen names each get an entry and a start header. The seventeenth has to take over
// an entry whose start header is already spent, so its new file begins with the date header.
TEST_F(LogTest, SeventeenthNameReusesAnEntryWithoutAStartHeader) {
  for (int i = 0; i < 17; ++i) {
    const std::string name = "many/" + std::to_string(i) + ".log";
    Log::Printf(0, name.c_str(), "file %d\n", i);
  }
  // The files are read directly below, so they must be closed here first.
  Log::CloseAllFiles(0);
  for (int i = 0; i < 16; ++i) {
    const std::string text = QuorvaneTest::ReadWholeFile(dir_ / ("many/" + std::to_string(i) + ".log"));
    EXPECT_EQ(Count(text, "System started"), 1u) << i;
  }
  const std::string last = QuorvaneTest::ReadWholeFile(dir_ / "many/16.log");
  EXPECT_EQ(Count(last, "System started"), 0u);
  EXPECT_EQ(last.substr(0, DateHeader().size()), DateHeader());
  EXPECT_NE(last.find("file 16\n"), std::string::npos);

  // Twenty more names over the pool's first size: every file still gets its own lines.
  for (int round = 0; round < 3; ++round) {
    // Twenty names do not fit the entries at once, so files are closed to make room and opened
    // again in later rounds. Three texts in each file show that reopening appends and that no line
    // lands in another file.
    for (int i = 0; i < 20; ++i) {
      const std::string name = "many/deeper/and/deeper/folder/with/a/long/name/" + std::to_string(i) + ".log";
      Log::Printf(0, name.c_str(), "round %d\n", round);
    }
  }
  Log::CloseAllFiles(0);
  for (int i = 0; i < 20; ++i) {
    const std::string text = QuorvaneTest::ReadWholeFile(
        dir_ / ("many/deeper/and/deeper/folder/with/a/long/name/" + std::to_string(i) + ".log"));
    EXPECT_EQ(Count(text, "round "), 3u) << i;
  }
}

// Works on a log state of its own, without the fixture, so the ages and open files can be set by
// hand.
TEST(LogEntries, FindFileEntryPrefersFreeThenOldestClosedThenOldestOpen) {
  static Log::LogState log;
  char names[Log::kMaxOpenFiles][8];
  FILE* sink = std::fopen("/dev/null", "w");
  ASSERT_NE(sink, nullptr);
  // Puts every entry back to the same start: named, closed and last written 100 ago. The entries
  // point into names, which must therefore live as long as they are used.
  auto fill = [&](uint32_t now) {
    for (int i = 0; i < Log::kMaxOpenFiles; ++i) {
      std::snprintf(names[i], sizeof names[i], "f%d", i);
      log.files[i] = Log::FileEntry{names[i], names[i], nullptr, 0, now - 100, now - 100, true};
    }
  };
  const uint32_t now = 5;  // the ages wrap around zero: differences stay unsigned
  // With now at 5, now - 100 wraps to 4294967201, and subtracting that from 5 gives 100 again. A
  // signed or direct comparison of the times would order them wrongly.
  fill(now);
  EXPECT_EQ(Log::Detail::FindFileEntry(log, "f7", now), 7) << "its own entry, open or closed";
  log.files[9].name = nullptr;
  log.files[12].name = nullptr;
  EXPECT_EQ(Log::Detail::FindFileEntry(log, "new", now), 9) << "the first free entry";

  fill(now);
  // Entry 4 is older (900 against 500) but open, so the closed entry 3 must win.
  log.files[3].lastWrite = now - 500;
  log.files[4].lastWrite = now - 900;
  log.files[4].file = sink;
  EXPECT_EQ(Log::Detail::FindFileEntry(log, "new", now), 3) << "closed entries go before open ones";

  fill(now);
  // All entries share one stream, except entry 11 below: the search closes the stream of the entry
  // it picks, and closing the shared one would leave the others with a dead pointer.
  for (auto& entry : log.files) entry.file = sink;
  // One unit apart from entry 2, so only an exact comparison of the ages picks entry 11.
  log.files[11].lastWrite = now - 7000;
  log.files[2].lastWrite = now - 6999;
  FILE* evicted = std::fopen("/dev/null", "w");
  log.files[11].file = evicted;
  EXPECT_EQ(Log::Detail::FindFileEntry(log, "new", now), 11) << "the least recently written open one";
  EXPECT_EQ(log.files[11].file, nullptr) << "is closed first";
  // The state is static and outlives this test, so its pointers to the local names and the shared
  // stream are dropped before that stream is closed, once.
  for (auto& entry : log.files) entry = Log::FileEntry{};
  std::fclose(sink);
}

// Six threads write 400 lines each, alternating between two files, so both the choice of file and
// the writing of a line are contested. Every line is then parsed back and counted for its thread.
TEST_F(LogTest, ThreadsNeverInterleaveWithinALine) {
  constexpr int kThreads = 6;
  constexpr int kLines = 400;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int n = 0; n < kLines; ++n) {
        const char* name = (n % 2) ? "threads/odd.log" : "threads/even.log";
        Log::Printf(0, name, "thread %d line %d %s\n", t, n, "................................................");
      }
    });
  }
  // Reading may start only after all writers are done, or the counts would be short.
  for (auto& thread : threads) thread.join();
  int seen[kThreads] = {};
  const std::string dots(48, '.');
  for (const char* name : {"threads/odd.log", "threads/even.log"}) {
    const std::string text = Read(name);
    // Both names are new to the log, so both files begin with the start header, which is cut off
    // here.
    const std::vector<std::string> lines = Lines(text.substr(StartHeader().size()));
    for (const std::string& one : lines) {
      int t = -1, n = -1;
      char tail[64] = {};
      ASSERT_TRUE(HasTimePrefix(one)) << one;
      // The width 63 keeps the text inside tail with its NUL. A line broken by another thread's
      // output fails here or in the comparison with the dots.
      ASSERT_EQ(std::sscanf(one.c_str() + 14, "thread %d line %d %63s", &t, &n, tail), 3) << one;
      ASSERT_EQ(tail, dots) << one;
      // Has to stop the test rather than just report, because t is used as an index into seen.
      ASSERT_TRUE(t >= 0 && t < kThreads) << one;
      EXPECT_EQ(n % 2 == 1, std::string(name) == "threads/odd.log");
      ++seen[t];
    }
  }
  // Exactly 400 per thread means that no line was lost or written twice.
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(seen[t], kLines) << t;
}

TEST_F(LogTest, SlotOptions) {
  // Slot 3 starts switched off.
  Log::Printf(3, "three.log", "hidden\n");
  // The file must not exist at all: a switched-off slot does not even create it.
  EXPECT_FALSE(fs::exists(dir_ / "three.log"));
  Log::SetSlotOption(3, Log::kOptionDisabled, 0);
  Log::Printf(3, "three.log", "shown\n");
  EXPECT_NE(Read("three.log").find("shown\n"), std::string::npos);

  // Switching slot 0 off silences every slot.
  Log::SetSlotOption(0, Log::kOptionDisabled, 1);
  Log::Printf(7, "seven.log", "hidden\n");
  // Slot 0 is switched on again before the remaining steps, which all need output.
  Log::SetSlotOption(0, Log::kOptionDisabled, 0);
  EXPECT_FALSE(fs::exists(dir_ / "seven.log"));

  // No time prefix when the slot or slot 0 asks for none.
  Log::SetSlotOption(7, Log::kOptionNoTimestamps, 1);
  Log::Printf(7, "seven.log", "plain\n");
  const std::string seven = Read("seven.log");
  // The last seven characters are the line end of the header's rule followed by "plain" and its
  // own line end, so nothing can stand before the text.
  EXPECT_EQ(seven.substr(seven.size() - 7), "\nplain\n");

  // A relative slot folder lands inside slot 0's absolute one; an absolute one stands alone.
  Log::SetSlotOption(8, Log::kOptionDirectory, reinterpret_cast<intptr_t>("sub\\dir/"));
  // The folder was given as "sub\dir/", so this also shows backslashes turning into slashes.
  Log::Printf(8, "eight.log", "nested\n");
  EXPECT_NE(Read("sub/dir/eight.log").find("nested\n"), std::string::npos);
  const std::string elsewhere = dir_ / "elsewhere/";
  Log::SetSlotOption(9, Log::kOptionDirectory, reinterpret_cast<intptr_t>(elsewhere.c_str()));
  Log::Printf(9, "nine.log", "apart\n");
  EXPECT_NE(Read("elsewhere/nine.log").find("apart\n"), std::string::npos);
  // A name with an absolute folder ignores both.
  const std::string absolute = dir_ / "abs/ten.log";
  Log::Printf(9, absolute.c_str(), "absolute\n");
  EXPECT_NE(Read("abs/ten.log").find("absolute\n"), std::string::npos);

  // Header functions of a slot replace slot 0's.
  Log::SetSlotOption(10, Log::kOptionStartHeader, reinterpret_cast<intptr_t>(+[]() -> char* {
    // The text must outlive the call, so it is put in a block from the core allocator and not in a
    // local array.
    auto* text = static_cast<char*>(Quorvane::Memory::AllocateUnchecked(32));
    std::snprintf(text, 32, "[custom start]\n");
    return text;
  }));
  Log::SetSlotOption(10, Log::kOptionDateHeader, 0);
  Log::Printf(10, "custom.log", "body\n");
  const std::string custom = Read("custom.log");
  // Searching backwards from position 0 can match only at the very start, which makes this a test
  // for a prefix.
  EXPECT_EQ(custom.rfind("[custom start]\n", 0), 0u) << custom;

  // Unknown options and negative slots change nothing.
  Log::SetSlotOption(0, 8, 1);
  Log::Printf(-1, "negative.log", "never\n");
  EXPECT_FALSE(fs::exists(dir_ / "negative.log"));
}

// Calls the path builder directly with a fixed start time, so the expanded names are known in
// advance: %T gives 100601-130502 and %Y gives 100601.
TEST(LogPath, NamesExpandTheStartTime) {
  Time::CalendarTime start{2010, 6, 1, 13, 5, 2, 0, 0, 0};
  const int64_t startTime = Time::MakeTime(start);
  // The first two columns are folders. An absolute second folder is used alone, a relative one is
  // put inside the first only if that is absolute, and an absolute name ignores both. In names, %%
  // gives one percent sign, while an unknown letter after % and a single % at the end disappear.
  struct Case {
    const char* d0;
    const char* ds;
    const char* name;
    const char* expected;
  } cases[] = {
      {"/base/", "/base/", "Logs/%T.log", "/base/Logs/100601-130502.log"},
      {"/base/", "/base/", "day-%Y.log", "/base/day-100601.log"},
      {"/base/", "/base/", "100%%-%Q-x%", "/base/100%--x"},
      {"/base/", "rel/", "Logs\\sub\\x.log", "/base/rel/Logs/sub/x.log"},
      {"/base/", "/own/", "x.log", "/own/x.log"},
      {"rel0/", "rel1/", "x.log", "rel1/x.log"},
      {nullptr, "own/", "x.log", "own/x.log"},
      {nullptr, nullptr, "Logs/x.log", "Logs/x.log"},
      {"/base/", "/base/", "/abs/x.log", "/abs/x.log"},
      {"/base/", "/base/", "\\abs\\x.log", "/abs/x.log"},
      {"C:\\base\\", "C:\\base\\", "x.log", "C:/base/x.log"},
  };
  for (const Case& c : cases) {
    char out[256];
    Log::Detail::BuildLogPath(c.d0, c.ds, startTime, c.name, out, sizeof out, false);
    EXPECT_STREQ(out, c.expected) << c.name;
  }
  // The expansion stops 20 bytes before the end of the buffer.
  char small[30];
  // The limit is 30 - 20 = 10. After "/b/" three characters are used, so the first %T is expanded
  // in full and brings the text to 16; the other two are dropped.
  Log::Detail::BuildLogPath("/b/", "/b/", startTime, "%T%T%T", small, sizeof small, false);
  EXPECT_STREQ(small, "/b/100601-130502");
}

// The last argument decides whether folders are created. The same name is asked for without and
// then with it, so the folder seen at the end can only come from the second call.
TEST_F(LogTest, MakeLogPathUsesTheSlotsAndMakesFolders) {
  char out[1024];
  ASSERT_TRUE(Log::MakeLogPath(0, "Logs/deep/%Y.log", out, sizeof out, false));
  // Only the beginning is compared, because the rest depends on the day the test runs.
  EXPECT_EQ(std::string(out).rfind(base_ + "Logs/deep/", 0), 0u) << out;
  EXPECT_FALSE(fs::exists(dir_ / "Logs/deep"));
  ASSERT_TRUE(Log::MakeLogPath(0, "Logs/deep/%Y.log", out, sizeof out, true));
  EXPECT_TRUE(fs::is_directory(dir_ / "Logs/deep"));
  Log::SetSlotOption(4, Log::kOptionDirectory, reinterpret_cast<intptr_t>("four/"));
  ASSERT_TRUE(Log::MakeLogPath(4, "x.log", out, sizeof out, false));
  EXPECT_EQ(std::string(out), base_ + "four/x.log");
}

TEST_F(LogTest, DefaultFolderIsBesideTheApplication) {
  Log::SetSlotOption(0, Log::kOptionDirectory, 0);
  char out[1024];
  Log::MakeLogPath(0, "x.log", out, sizeof out, false);
  EXPECT_EQ(std::string(out), "x.log") << "a removed folder leaves the name as it is";
  // Passing 0 removed the folder, which is not the same as never having set one. The reset brings
  // back the default, the application's folder.
  Log::Detail::ResetForTesting();
  char folder[1024];
  ASSERT_TRUE(Quorvane::System::GetApplicationDirectory(folder, sizeof folder));
  Log::MakeLogPath(0, "Logs/x.log", out, sizeof out, false);
  EXPECT_EQ(std::string(out), std::string(folder) + "Logs/x.log");
}

TEST_F(LogTest, NothingHappensAfterShutdown) {
  Log::Printf(0, "before.log", "kept\n");
  Log::Shutdown();
  // Read directly, so it is Shutdown that must have written out and closed the file.
  EXPECT_NE(QuorvaneTest::ReadWholeFile(dir_ / "before.log").find("kept\n"), std::string::npos);
  Log::Printf(0, "after.log", "lost\n");
  // These calls have no result to check; they must simply return on a log that is shut down.
  Log::SetSlotOption(0, Log::kOptionDisabled, 1);
  Log::CloseAllFiles(0);
  Log::CloseExpiredFiles(true);
  EXPECT_FALSE(Log::Lock(0));
  // Filled beforehand so that the empty string below proves the buffer was written, even though
  // the call returns true.
  char out[64] = "untouched";
  EXPECT_TRUE(Log::MakeLogPath(0, "x.log", out, sizeof out, false));
  EXPECT_STREQ(out, "");
  EXPECT_FALSE(fs::exists(dir_ / "after.log"));
  // A second shutdown must do no harm.
  Log::Shutdown();
}
