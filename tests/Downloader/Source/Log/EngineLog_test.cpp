// The engine's logs, written through the core log into a private folder.
#include "Downloader/EngineLog.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "Quorvane/Sys/Log.h"
#include "support/TempDir.h"

namespace {

class EngineLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    savedFolder_ = Downloader::LogSettings::GetFolder();
    Quorvane::Log::SetSlotOption(0, Quorvane::Log::kOptionDirectory, reinterpret_cast<intptr_t>((dir_.Path() + "/").c_str()));
    Downloader::LogSettings::SetFolder("Logs/");
    Downloader::LogSettings::SetEnabled(true);
  }
  void TearDown() override {
    Quorvane::Log::CloseFiles(0);
    Quorvane::Log::SetSlotOption(0, Quorvane::Log::kOptionDirectory, 0);
    Downloader::LogSettings::SetFlags(0);
    Downloader::LogSettings::SetEnabled(false);
    Downloader::LogSettings::SetFolder(savedFolder_.c_str());
  }
  std::string Read(const std::string& relative) { return QuorvaneTest::ReadWholeFile(dir_ / relative); }
  bool Exists(const std::string& relative) {
    struct stat st {};
    return stat((dir_ / relative).c_str(), &st) == 0;
  }

  QuorvaneTest::TempDir dir_;
  Quorvane::STL::String savedFolder_;  // the test process's own, where later tests' logs go
};

// A run writes a folder of logs per peer: none unless the settings ask for them.
TEST(EngineLogDefaults, OffInAProcessThatDidNotTurnThemOn) { EXPECT_FALSE(Downloader::LogSettings::IsEnabled()); }

TEST_F(EngineLogTest, WritersFollowTheSettings) {
  // Logging off: no path, nothing written.
  Downloader::LogSettings::SetEnabled(false);
  Downloader::LogWriter off;
  off.Open("", "peer.log");
  off.WriteLine("never");
  EXPECT_TRUE(off.Path().empty());
  EXPECT_FALSE(Exists("Logs/peer.log"));

  // Level 2: level-1 and level-2 lines are written, level-3 lines are not.
  Downloader::LogSettings::SetEnabled(true);
  Downloader::LogSettings::SetFlags(2);
  Downloader::LogWriter writer;
  writer.Open("", "peer.log");
  EXPECT_EQ(std::string(writer.Path().c_str()), "Logs/peer.log");
  writer.WriteLine("plain line");
  writer.WriteLevel(1, "level one");
  writer.WriteLevel(2, "level two");
  writer.WriteLevel(3, "level three");
  writer.WriteLine(nullptr);
  const std::string text = Read("Logs/peer.log");  // on disk at once
  EXPECT_NE(text.find("plain line\n"), std::string::npos);
  EXPECT_NE(text.find("level one (L:1)\n"), std::string::npos);
  EXPECT_NE(text.find("level two (L:2)\n"), std::string::npos);
  EXPECT_EQ(text.find("level three"), std::string::npos);
}

TEST_F(EngineLogTest, EachRunWritesIntoAFolderOfItsOwn) {
  ASSERT_EQ(mkdir((dir_ / "Logs").c_str(), 0700), 0);
  ASSERT_EQ(mkdir((dir_ / "Logs/QVN00peer").c_str(), 0700), 0);
  ASSERT_EQ(mkdir((dir_ / "Logs/QVN00peer-1").c_str(), 0700), 0);
  Downloader::LogSettings::SetFlags(1);
  Downloader::LogWriter first;
  first.Open("QVN00peer", "peer.log");
  EXPECT_EQ(std::string(first.Path().c_str()), "Logs/QVN00peer-2/peer.log");
  first.WriteLine("a line");
  EXPECT_NE(Read("Logs/QVN00peer-2/peer.log").find("a line"), std::string::npos);
  // The choice holds for the rest of the run, though the folder exists now.
  Downloader::LogWriter second;
  second.Open("QVN00peer", "10.0.0.1-6881.log");
  EXPECT_EQ(std::string(second.Path().c_str()), "Logs/QVN00peer-2/10.0.0.1-6881.log");
  EXPECT_EQ(std::string(Downloader::UniqueFolder("Logs/fresh/").c_str()), "Logs/fresh/");
}

TEST_F(EngineLogTest, MainLogAndBanner) {
  EXPECT_STREQ(Downloader::GetMainLogPath(), "Logs/Downloader.log");
  Downloader::WriteMainLog("started");
  // The test program is no bundle with a version: the built-in banner.
  Downloader::LogVersionBanner();
  const std::string text = Read("Logs/Downloader.log");
  EXPECT_NE(text.find("started\n"), std::string::npos);
  EXPECT_NE(text.find("Downloader v2.2.1.1302\n"), std::string::npos);
  // Written whatever the engine's own switch says: the core log's slot decides.
  Downloader::LogSettings::SetEnabled(false);
  Downloader::WriteMainLog("still written");
  EXPECT_NE(Read("Logs/Downloader.log").find("still written"), std::string::npos);
}

TEST_F(EngineLogTest, LogFilePathKeepsTheFirstName) {
  EXPECT_STREQ(Downloader::GetLogFilePath("IdleState.log"), "Logs/IdleState.log");
  EXPECT_STREQ(Downloader::GetLogFilePath("Other.log"), "Logs/IdleState.log");
}

}  // namespace
