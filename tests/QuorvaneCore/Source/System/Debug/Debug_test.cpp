/*
 * Checks the error stack and last error that each thread keeps for itself, and the handlers that
 * write a message and abort. The stack tests run in the test process and look at the chain of
 * entries directly, from the newest through the older links. The handlers end their process, so
 * they run in death tests or in a helper program started through the shell. The helper is placed
 * in different folder layouts, because its own location decides where the assertion log is
 * written.
 */
#include "Quorvane/Sys/Debug.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>

#include "support/TempDir.h"

namespace Debug = Quorvane::Debug;

namespace {

// The stack, the last error and the recording switch outlive a single test, so each test starts
// with an empty stack and puts all three back afterwards. Without that, a test that turns
// recording off would break those that follow it on the same thread.
class ErrorStack : public ::testing::Test {
 protected:
  void SetUp() override { Debug::SetErrorStack(nullptr); }
  void TearDown() override {
    Debug::SetErrorStackEnabled(true);
    Debug::SetErrorStack(nullptr);
    Debug::SetLastError(0);
  }
};

// Follows the older links to the end; a null head counts as 0.
int ChainLength(const Debug::ErrorEntry* head) {
  int length = 0;
  for (; head != nullptr; head = head->older) ++length;
  return length;
}

// The newest error always appears in the same head entry, and what it held before is found behind
// its older link. The accumulated text puts the new line in front of the earlier ones, each marked
// with its depth. A caller that keeps the head pointer therefore sees later errors through it.
TEST_F(ErrorStack, PushesBuildAccumulatedTextNewestFirstAtOneAddress) {
  Debug::PushError(2, "T", Debug::kFacilityFile);
  Debug::ErrorEntry* head = Debug::GetErrorStack();
  ASSERT_NE(head, nullptr);
  EXPECT_EQ(head->depth, 0);
  EXPECT_STREQ(head->accumulatedText, "[0] err=2 text=T\n");
  EXPECT_EQ(head->older, nullptr);

  Debug::PushError(4, "U", Debug::kFacilityArchive);
  EXPECT_EQ(Debug::GetErrorStack(), head);  // the head keeps its address
  EXPECT_EQ(head->depth, 1);
  EXPECT_EQ(head->code, 4);
  EXPECT_EQ(head->facility, Debug::kFacilityArchive);
  EXPECT_STREQ(head->text, "U");
  EXPECT_STREQ(head->accumulatedText, "[1] err=4 text=U\n[0] err=2 text=T\n");
  ASSERT_NE(head->older, nullptr);
  EXPECT_EQ(head->older->code, 2);
  EXPECT_STREQ(head->older->text, "T");

  // A null text is stored as an empty string, so the text can be read without a null check.
  Debug::PushError(5, nullptr, Debug::kFacilityFile);
  EXPECT_STREQ(head->text, "");
  EXPECT_EQ(Debug::GetLastError(), 0);  // pushing never stores the last error
}

// Twenty pushes get depths 0 to 19, and the four oldest entries fall off, leaving 19 down to 4.
// Depth therefore counts all pushes since the stack was cleared, not the entries still held.
TEST_F(ErrorStack, KeepsSixteenEntriesAndCutsLongTexts) {
  for (int i = 0; i < 20; ++i) Debug::PushError(i, "x", Debug::kFacilityFile);
  Debug::ErrorEntry* entry = Debug::GetErrorStack();
  EXPECT_EQ(ChainLength(entry), 16);
  for (int depth = 19; depth >= 4; --depth, entry = entry->older) {
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->depth, depth);
    EXPECT_EQ(entry->code, depth);
  }

  Debug::SetErrorStack(nullptr);
  const std::string longText(10000, 'L');
  Debug::PushError(1, longText.c_str(), Debug::kFacilityFile);
  // Only the accumulated text is cut, to 4095 characters; the entry's own text keeps all 10000.
  EXPECT_EQ(std::strlen(Debug::GetErrorStack()->accumulatedText), 4095u);
  EXPECT_EQ(std::strlen(Debug::GetErrorStack()->text), longText.size());
}

// ReportError does two things, and the switch stops only one of them: the last error becomes 7,
// but no entry is added. PushErrorEntry answers null while recording is off.
TEST_F(ErrorStack, RecordingOffKeepsStackAndLastError) {
  Debug::PushError(1, "before", Debug::kFacilityFile);
  Debug::ErrorEntry* head = Debug::GetErrorStack();
  Debug::SetErrorStackEnabled(false);
  Debug::ReportError(7, Debug::kFacilityFile, "Posix Read - End of File - %s", "f");
  EXPECT_EQ(Debug::GetErrorStack(), head);
  EXPECT_EQ(head->depth, 0);
  EXPECT_STREQ(head->text, "before");
  EXPECT_EQ(Debug::GetLastError(), 7);
  EXPECT_EQ(Debug::PushErrorEntry(head, 3, "x", 1), nullptr);
}

// The matches come out newest first, as the chain is ordered, so 13 precedes 11. The list holds
// pointers to entries, so it must not be used after the stack is cleared.
TEST_F(ErrorStack, CollectByFacilityAndSetStack) {
  Debug::PushError(10, "a", Debug::kFacilityFile);
  Debug::PushError(11, "b", Debug::kFacilityHttp);
  Debug::PushError(12, "c", Debug::kFacilityArchive);
  Debug::PushError(13, "d", Debug::kFacilityHttp);
  Debug::ErrorEntry* head = Debug::GetErrorStack();

  Quorvane::STL::Vector<Debug::ErrorEntry*> list;
  EXPECT_FALSE(Debug::CollectErrorsByFacility(head, Debug::kFacilityStorage, list));
  EXPECT_TRUE(list.empty());
  ASSERT_TRUE(Debug::CollectErrorsByFacility(head, Debug::kFacilityHttp, list));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]->code, 13);
  EXPECT_EQ(list[1]->code, 11);

  Debug::SetErrorStack(head);  // the current head: nothing is freed
  EXPECT_EQ(Debug::GetErrorStack(), head);
  EXPECT_EQ(ChainLength(head), 4);
  Debug::SetErrorStack(nullptr);
  EXPECT_EQ(Debug::GetErrorStack(), nullptr);
}

TEST_F(ErrorStack, EachThreadHasItsOwn) {
  Debug::SetLastError(42);
  Debug::PushError(1, "main", Debug::kFacilityFile);
  // The starting values are the opposite of what is expected, so a thread body that did not run
  // would fail the checks. They are read only after join, which makes the plain variables enough.
  int otherLast = -1;
  bool otherEmpty = false;
  std::thread other([&] {
    otherLast = Debug::GetLastError();
    otherEmpty = Debug::GetErrorStack() == nullptr;
    Debug::ReportError(9, Debug::kFacilityFile, "%s", "left behind");  // freed with the thread
  });
  other.join();
  EXPECT_EQ(otherLast, 0);
  EXPECT_TRUE(otherEmpty);
  EXPECT_EQ(Debug::GetLastError(), 42);
  EXPECT_STREQ(Debug::GetErrorStack()->text, "main");
}

// The line an assertion writes, after its date and time.
const char kAssertionTail[] = "  Source/Vakra/Open.cpp(321) : Assertion failed: count > 0  \"no entries\"\n";

TEST(AssertionDeathTest, WritesTheLineAndAborts) {
  // The path goes in with backslashes and must come out with forward slashes.
  EXPECT_DEATH(Debug::AssertFailed("count > 0", "no entries", "Source\\Vakra\\Open.cpp", 321),
               "[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}  Source/Vakra/Open\\.cpp\\(321\\) : "
               "Assertion failed: count > 0  \"no entries\"");
  // The macro passes the expression's source text and an empty message, hence the bare pair of
  // quotes.
  EXPECT_DEATH(QV_ASSERT(1 + 1 == 3), "Assertion failed: 1 \\+ 1 == 3  \"\"");
}

TEST(FatalErrorDeathTest, WritesTheMessageAndAborts) {
  EXPECT_DEATH(Debug::FatalError("Out of memory"), "^Out of memory");
}

// Gives the date in UTC, in the form that starts a log line; local time could name another day.
std::string UtcDate() {
  char text[32];
  const std::time_t now = std::time(nullptr);
  std::tm utc = {};
  gmtime_r(&now, &utc);
  std::strftime(text, sizeof text, "%Y/%m/%d", &utc);
  return text;
}

// The helper is copied, not linked: the running executable's own path decides the bundle.
TEST(AssertionLog, AppendedInTheErrorsFolderBesideTheApplication) {
  struct Layout {
    const char* executable;  // inside the temporary folder
    const char* bundle;
  } layouts[] = {
      {"Installer.app/Contents/MacOS/installer", "Installer.app"},
      {"bin/tool", "bin"},  // not in a bundle: the executable's folder stands for it
  };
  for (const Layout& layout : layouts) {
    SCOPED_TRACE(layout.executable);
    QuorvaneTest::TempDir dir;
    const std::string executable = dir / layout.executable;
    std::filesystem::create_directories(std::filesystem::path(executable).parent_path());
    std::filesystem::copy_file(QV_TEST_HELPER_DIR "/debug_helper", executable);

    int status = -1;
    const std::string paths = QuorvaneTest::RunCommand("'" + executable + "' paths", &status);
    EXPECT_EQ(status, 0);
    // The second line is the folder that holds the bundle, ending in a slash; for bin/tool that is
    // the folder above bin.
    EXPECT_EQ(paths, dir / layout.bundle + "\n" + dir.Path() + "/\n");

    // The date is taken before and after the run, and either may match, so a run across midnight
    // still passes.
    const std::string before = UtcDate();
    // The shell prints the exit status into the captured text; a process ended by SIGABRT (6)
    // shows as 128 + 6 = 134.
    const std::string stderrText = QuorvaneTest::RunCommand("'" + executable + "' assert 2>&1; echo \"exit=$?\"");
    const std::string after = UtcDate();
    const std::string log = QuorvaneTest::ReadWholeFile(dir / "Errors/Assert.log");
    // Date and time take 19 characters, as in "2000/01/01 00:00:00", and the - 1 drops the
    // terminator that sizeof counts.
    ASSERT_EQ(log.size(), 19 + sizeof kAssertionTail - 1) << log;
    EXPECT_TRUE(log.compare(0, 10, before) == 0 || log.compare(0, 10, after) == 0) << log;
    EXPECT_EQ(log.substr(19), kAssertionTail);
    EXPECT_EQ(stderrText.find(log), 0u) << stderrText;
    EXPECT_NE(stderrText.find("exit=134"), std::string::npos) << stderrText;  // SIGABRT

    // A second failure appends.
    QuorvaneTest::RunCommand("'" + executable + "' assert 2>/dev/null");
    // Each line has the same length whatever its time, so two failures give exactly twice the
    // size.
    EXPECT_EQ(QuorvaneTest::ReadWholeFile(dir / "Errors/Assert.log").size(), 2 * log.size());
    struct stat folder;
    ASSERT_EQ(stat((dir / "Errors").c_str(), &folder), 0);
    // Other users must have no write permission on the folder.
    EXPECT_EQ(folder.st_mode & S_IWOTH, 0u);
  }
}

}  // namespace
