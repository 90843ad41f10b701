#include "Shared/ZRegCompat/ZRegCompat.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "ZRegFileFormat.h"
#include "support/TempDir.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using QuorvaneTest::ReadWholeFile;
using QuorvaneTest::WriteWholeFile;

// Every preference file of this process lives under one private data folder, set before the
// registry first looks for its folders.
struct DataRoot {
  QuorvaneTest::TempDir dir;
  DataRoot() { setenv("XDG_DATA_HOME", dir.Path().c_str(), 1); }
};
DataRoot& Root() {
  static DataRoot root;
  return root;
}
const bool gRootReady = (Root(), true);

std::string LocalMachineFile(const std::string& stem) {
  return std::string(ZRegGetSharedFolder()) + "/Quorvane/com.quorvane." + stem + ".prefs";
}
std::string CurrentUserFile(const std::string& stem) {
  return std::string(ZRegGetUserPreferencesFolder()) + "/com.quorvane." + stem + ".prefs";
}

class ZRegTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ZRegFlush();
    for (const char* sub : {"/Quorvane", "/Halvex", "/Preferences"}) {
      std::error_code ignored;
      fs::remove_all(std::string(ZRegGetSharedFolder()) + sub, ignored);
    }
    fs::create_directories(ZRegGetUserPreferencesFolder());
    fs::create_directories(std::string(ZRegGetSharedFolder()) + "/Quorvane");
  }
};

std::string Escaped(const std::string& bytes) {
  Quorvane::STL::String out;
  ZRegWriteEscaped(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), out);
  return std::string(out.data(), out.size());
}

std::string Unescaped(const std::string& line) {
  Quorvane::STL::Vector<uint8_t> out;
  ZRegReadEscaped(reinterpret_cast<const uint8_t*>(line.data()), line.size(), out);
  return std::string(out.begin(), out.end());
}

TEST(ZRegFileFormat, EscapedFormMatchesTheTableAndReadsBack) {
  const struct {
    std::string bytes, line;
  } rows[] = {
      {"C:/G", "C:/G\n"},
      {"50%", "50%%\n"},
      {"\x01\x02" "A", "%0102%A\n"},
      {"A\nB\rC", "A%0A420D%C\n"},
      {"\x01%", "%0125%\n"},
      {"%\x01", "%%%01%\n"},
      {"\xC3\xA9", "%C3A9%\n"},
      {"", "\n"},
      {"\x7F", "\x7F\n"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(Escaped(row.bytes), row.line) << row.line;
    EXPECT_EQ(Unescaped(row.line), row.bytes) << row.line;
  }
  // Lower-case digits read too; other characters in a run count as 0; a lone half pair is dropped.
  EXPECT_EQ(Unescaped("%c3a9%\n"), "\xC3\xA9");
  EXPECT_EQ(Unescaped("%zz%\n"), std::string(1, '\0'));
  EXPECT_EQ(Unescaped("%414%B\n"), "AB");
  // Reading stops at the line feed and says how much it took.
  Quorvane::STL::Vector<uint8_t> out;
  const std::string two = "ab\ncd\n";
  EXPECT_EQ(ZRegReadEscaped(reinterpret_cast<const uint8_t*>(two.data()), two.size(), out), 3u);
}

TEST_F(ZRegTest, TextAndNumberFilesHaveTheSpecifiedLayout) {
  ASSERT_TRUE(ZRegSaveText("Korrath Realms", "InstallPath", ZRegHiveLocalMachine, "C:/G"));
  ASSERT_TRUE(ZRegSaveNumber("Quorvane Downloader", "Logging", ZRegHiveCurrentUser, 1));
  ASSERT_TRUE(ZRegFlush());
  EXPECT_EQ(ReadWholeFile(LocalMachineFile("Korrath Realms")), "$Local Machine\\Korrath Realms\\InstallPath\nC:/G\n");
  EXPECT_EQ(ReadWholeFile(CurrentUserFile("Quorvane Downloader")), "#Current User\\Quorvane Downloader\\Logging\n1\n");
  // Another process reads the value back.
  int status = 0;
  const std::string output = QuorvaneTest::RunCommand(
      std::string(QV_TEST_HELPER_DIR "/zreg_helper load-number 'Quorvane Downloader' Logging 1"), &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(output, "1\n");
  // Folders and files are the user's own: nobody else may write them.
  for (const std::string& path : {LocalMachineFile("Korrath Realms"), std::string(ZRegGetSharedFolder()) + "/Quorvane"}) {
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0002, 0u) << path;
  }
}

TEST_F(ZRegTest, ValuesReadBackAfterAFlush) {
  const std::string text = "line\nbreak 100% \xC3\xA9\r\t end";
  const std::string data("\0\x01\xFF%z", 5);
  ASSERT_TRUE(ZRegSaveNumber("Values", "Negative", ZRegHiveLocalMachine, -123456));
  ASSERT_TRUE(ZRegSaveText("Values", "Text", ZRegHiveLocalMachine, text.c_str()));
  ASSERT_TRUE(ZRegSaveText("Values", "Empty", ZRegHiveLocalMachine, ""));
  ASSERT_TRUE(ZRegSaveData("Values", "Data", ZRegHiveLocalMachine, data.data(), 5));
  ASSERT_TRUE(ZRegSaveData("Values", "NoData", ZRegHiveLocalMachine, nullptr, 0));
  ASSERT_TRUE(ZRegFlush());

  int32_t number = 0;
  EXPECT_TRUE(ZRegLoadNumber("Values", "Negative", ZRegHiveLocalMachine, &number));
  EXPECT_EQ(number, -123456);
  char buffer[256];
  EXPECT_TRUE(ZRegLoadText("Values", "Text", ZRegHiveLocalMachine, buffer, sizeof buffer));
  EXPECT_EQ(std::string(buffer), text);
  EXPECT_TRUE(ZRegLoadText("Values", "Empty", ZRegHiveLocalMachine, buffer, sizeof buffer));
  EXPECT_EQ(std::string(buffer), "");
  EXPECT_TRUE(ZRegLoadText("Values", "Text", ZRegHiveLocalMachine, buffer, 5));
  EXPECT_EQ(std::string(buffer), "line");

  uint32_t count = 99;
  EXPECT_TRUE(ZRegLoadData("Values", "Data", ZRegHiveLocalMachine, nullptr, 0, &count));
  EXPECT_EQ(count, 5u);
  char bytes[8] = {};
  EXPECT_TRUE(ZRegLoadData("Values", "Data", ZRegHiveLocalMachine, bytes, 3, &count));
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(std::string(bytes, 3), data.substr(0, 3));
  EXPECT_TRUE(ZRegLoadData("Values", "NoData", ZRegHiveLocalMachine, bytes, sizeof bytes, &count));
  EXPECT_EQ(count, 0u);

  // The wrong type is no value, and leaves the out arguments alone.
  number = 7;
  EXPECT_FALSE(ZRegLoadNumber("Values", "Text", ZRegHiveLocalMachine, &number));
  EXPECT_EQ(number, 7);
  EXPECT_FALSE(ZRegLoadText("Values", "Missing", ZRegHiveLocalMachine, buffer, sizeof buffer));
}

TEST_F(ZRegTest, DeletingValuesRewritesOrRemovesTheirFile) {
  ASSERT_TRUE(ZRegSaveNumber("Only", "One", ZRegHiveLocalMachine, 1));
  ASSERT_TRUE(ZRegSaveNumber("Pair", "A", ZRegHiveLocalMachine, 1));
  ASSERT_TRUE(ZRegSaveNumber("Pair", "B", ZRegHiveLocalMachine, 2));
  ASSERT_TRUE(ZRegFlush());
  ASSERT_TRUE(fs::exists(LocalMachineFile("Only")));
  // Neither file has been read in this generation: deleting reads it first.
  EXPECT_TRUE(ZRegDeleteValue("Only", "One", ZRegHiveLocalMachine));
  EXPECT_TRUE(ZRegDeleteValue("Pair", "A", ZRegHiveLocalMachine));
  EXPECT_TRUE(ZRegDeleteValue("Pair", "Never", ZRegHiveLocalMachine));
  ASSERT_TRUE(ZRegFlush());
  EXPECT_FALSE(fs::exists(LocalMachineFile("Only")));
  EXPECT_EQ(ReadWholeFile(LocalMachineFile("Pair")), "#Local Machine\\Pair\\B\n2\n");
}

TEST_F(ZRegTest, KeysHivesAndSpellings) {
  // A sub-key lives in the file of its first part and keeps its whole name.
  ASSERT_TRUE(ZRegSaveNumber("Korrath Realms\\Sub", "V", ZRegHiveLocalMachine, 5));
  // Spellings that differ only in case are one value.
  ASSERT_TRUE(ZRegSaveNumber("Case", "Name", ZRegHiveLocalMachine, 1));
  ASSERT_TRUE(ZRegSaveNumber("CASE", "NAME", ZRegHiveLocalMachine, 2));
  // The bit of value 2 is tested first.
  ASSERT_TRUE(ZRegSaveNumber("Both", "V", 6, 3));
  ASSERT_TRUE(ZRegFlush());
  EXPECT_EQ(ReadWholeFile(LocalMachineFile("Korrath Realms")), "#Local Machine\\Korrath Realms\\Sub\\V\n5\n");
  EXPECT_EQ(ReadWholeFile(LocalMachineFile("Case")), "#Local Machine\\Case\\Name\n2\n");
  EXPECT_EQ(ReadWholeFile(std::string(ZRegGetSharedFolder()) + "/Halvex/com.quorvane.Both.prefs"),
            "#Halvex\\Both\\V\n3\n");
  int32_t number = 0;
  EXPECT_TRUE(ZRegLoadNumber("case", "name", ZRegHiveLocalMachine, &number));
  EXPECT_EQ(number, 2);
}

TEST_F(ZRegTest, StoredRecordsAreReadOnceAndCleanedByTheFlush) {
  // An unknown type is dropped; a second record of a name keeps the first and does not disturb
  // the records after it; a number line without digits reads as 0.
  WriteWholeFile(LocalMachineFile("Stored"),
                 "?Local Machine\\Stored\\Odd\n"
                 "#Local Machine\\Stored\\N\n41\n"
                 "#local machine\\stored\\n\n99\n"
                 "$Local Machine\\Stored\\T\nx%0A%y\n"
                 "#Local Machine\\Stored\\Bad\nzz\n");
  int32_t number = 0;
  EXPECT_TRUE(ZRegLoadNumber("Stored", "N", ZRegHiveLocalMachine, &number));
  EXPECT_EQ(number, 41);
  char buffer[32];
  EXPECT_TRUE(ZRegLoadText("Stored", "T", ZRegHiveLocalMachine, buffer, sizeof buffer));
  EXPECT_EQ(std::string(buffer), "x\ny");
  EXPECT_TRUE(ZRegLoadNumber("Stored", "Bad", ZRegHiveLocalMachine, &number));
  EXPECT_EQ(number, 0);
  EXPECT_FALSE(ZRegLoadNumber("Stored", "Odd", ZRegHiveLocalMachine, &number));
  // The file was read once: a change on disk now is not seen in this generation.
  WriteWholeFile(LocalMachineFile("Stored"), "");
  EXPECT_TRUE(ZRegLoadNumber("Stored", "N", ZRegHiveLocalMachine, &number));
  ASSERT_TRUE(ZRegFlush());
  EXPECT_EQ(ReadWholeFile(LocalMachineFile("Stored")),
            "#Local Machine\\Stored\\Bad\n0\n#Local Machine\\Stored\\N\n41\n$Local Machine\\Stored\\T\nx%0A%y\n");
}

TEST_F(ZRegTest, HostileFilesAndNamesChangeNothingElse) {
  // Records that name another file's key, or carry CR, NUL or an over-long name, are not taken;
  // the records after them still are.
  std::string file = "#Local Machine\\Other\\Stolen\n1\n";
  file += "#Current User\\Hostile\\WrongHive\n2\n";
  file += "$Local Machine\\Hostile\\Cr\rx\nvalue\n";
  file += std::string("$Local Machine\\Hostile\\Nul\0x\nvalue\n", 35);
  file += "$Local Machine\\Hostile\\" + std::string(20000, 'L') + "\n" + "long value\n";
  file += "#Local Machine\\Hostile\\Kept\n3\n";
  file += "$Local Machine\\Hostile\\Cut";  // an incomplete last record
  WriteWholeFile(LocalMachineFile("Hostile"), file);
  WriteWholeFile(LocalMachineFile("Other"), "#Local Machine\\Other\\Stolen\n10\n");
  int32_t number = 0;
  EXPECT_TRUE(ZRegLoadNumber("Hostile", "Kept", ZRegHiveLocalMachine, &number));
  EXPECT_EQ(number, 3);
  EXPECT_TRUE(ZRegLoadNumber("Other", "Stolen", ZRegHiveLocalMachine, &number));
  EXPECT_EQ(number, 10);
  EXPECT_FALSE(ZRegLoadNumber("Hostile", "WrongHive", ZRegHiveCurrentUser, &number));

  // Names the file format cannot hold, or that would leave the folder, are refused.
  const std::string longKey(1100, 'k');
  const struct {
    const char* key;
    const char* value;
  } refused[] = {{"", "v"}, {"k", ""}, {"k\n", "v"}, {"k", "v\r"}, {"\\k", "v"}, {"../x", "v"},
                 {"a/b", "v"}, {"..", "v"}, {longKey.c_str(), "v"}};
  for (const auto& row : refused) {
    EXPECT_FALSE(ZRegSaveNumber(row.key, row.value, ZRegHiveLocalMachine, 1)) << row.key << "/" << row.value;
    EXPECT_FALSE(ZRegLoadNumber(row.key, row.value, ZRegHiveLocalMachine, &number));
    EXPECT_FALSE(ZRegDeleteValue(row.key, row.value, ZRegHiveLocalMachine));
  }
  ASSERT_TRUE(ZRegFlush());
  EXPECT_EQ(ReadWholeFile(LocalMachineFile("Hostile")), "#Local Machine\\Hostile\\Kept\n3\n");
  EXPECT_EQ(ReadWholeFile(LocalMachineFile("Other")), "#Local Machine\\Other\\Stolen\n10\n");
  EXPECT_FALSE(fs::exists(std::string(ZRegGetSharedFolder()) + "/x.prefs"));
}

TEST_F(ZRegTest, AFileThatCannotBeReadIsNeverRewritten) {
  // Something that cannot be read as a file stands where the preference file should be.
  fs::create_directories(LocalMachineFile("Locked"));
  int32_t number = 0;
  EXPECT_FALSE(ZRegSaveNumber("Locked", "V", ZRegHiveLocalMachine, 1));
  EXPECT_FALSE(ZRegLoadNumber("Locked", "V", ZRegHiveLocalMachine, &number));
  EXPECT_FALSE(ZRegDeleteValue("Locked", "V", ZRegHiveLocalMachine));
  EXPECT_TRUE(ZRegFlush());
  EXPECT_TRUE(fs::is_directory(LocalMachineFile("Locked")));
}

TEST_F(ZRegTest, AliasPathsResolveOnlyToTheSameObject) {
  QuorvaneTest::TempDir place;
  const std::string folder = place / "Game";
  fs::create_directories(folder);
  ASSERT_TRUE(ZRegSaveAliasPath("Korrath Realms", "InstallPath", ZRegHiveLocalMachine, (folder + "/").c_str()));
  ASSERT_TRUE(ZRegFlush());
  char buffer[1024];
  ASSERT_TRUE(ZRegLoadAliasPath("Korrath Realms", "InstallPath", ZRegHiveLocalMachine, buffer, sizeof buffer));
  EXPECT_EQ(std::string(buffer), folder);
  // Another folder now at the same path is not the one recorded.
  fs::create_directories(place / "Decoy");  // made while the original still holds its inode
  fs::remove(folder);
  fs::rename(place / "Decoy", folder);
  EXPECT_FALSE(ZRegLoadAliasPath("Korrath Realms", "InstallPath", ZRegHiveLocalMachine, buffer, sizeof buffer));
  EXPECT_FALSE(ZRegSaveAliasPath("Korrath Realms", "Gone", ZRegHiveLocalMachine, (place / "missing").c_str()));
  // Damaged alias data resolves to nothing.
  ASSERT_TRUE(ZRegSaveData("Korrath Realms", "Junk", ZRegHiveLocalMachine, "QVAL\x01", 5));
  EXPECT_FALSE(ZRegLoadAliasPath("Korrath Realms", "Junk", ZRegHiveLocalMachine, buffer, sizeof buffer));
}

pid_t Spawn(const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  const int result = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return result == 0 ? pid : -1;
}

int WaitExit(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

const std::string kHelper = QV_TEST_HELPER_DIR "/zreg_helper";

TEST_F(ZRegTest, AWriterKilledDuringAFlushLeavesAWholeFile) {
  std::mt19937 random(12345);
  int generationsSeen = 0;
  for (int round = 0; round < 12; ++round) {
    const pid_t writer = Spawn({kHelper, "write-loop"});
    ASSERT_GT(writer, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(30 + random() % 200));
    kill(writer, SIGKILL);
    EXPECT_EQ(WaitExit(writer), -SIGKILL);
    int status = 0;
    const std::string output = QuorvaneTest::RunCommand(kHelper + " check", &status);
    EXPECT_EQ(status, 0) << "round " << round << ": " << output;
    if (output != "-1\n") ++generationsSeen;
  }
  EXPECT_GT(generationsSeen, 0);  // some flushes did complete
}

TEST_F(ZRegTest, ReadersSeeWholeGenerationsWhileAnotherProcessWrites) {
  const pid_t writer = Spawn({kHelper, "write-loop"});
  ASSERT_GT(writer, 0);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  int checks = 0;
  while (std::chrono::steady_clock::now() < end) {
    const pid_t first = Spawn({kHelper, "check"});
    const pid_t second = Spawn({kHelper, "check"});
    EXPECT_EQ(WaitExit(first), 0);
    EXPECT_EQ(WaitExit(second), 0);
    checks += 2;
  }
  kill(writer, SIGKILL);
  WaitExit(writer);
  EXPECT_GT(checks, 2);
}

// A writer killed between its temporary file and the rename leaves "<file>.<pid>.<n>.tmp": the
// next process that writes the file removes those of processes no longer running, and nothing else.
TEST_F(ZRegTest, TemporariesOfDeadWritersAreSweptByTheNextFlush) {
  const pid_t dead = fork();
  if (dead == 0) _exit(0);
  ASSERT_GT(dead, 0);
  WaitExit(dead);
  const std::string file = CurrentUserFile("Stale");
  fs::create_directories(fs::path(file).parent_path());
  const std::string stale = file + "." + std::to_string(dead) + ".0.tmp";
  const std::string living = file + "." + std::to_string(getppid()) + ".3.tmp";
  const std::string other = file + ".backup.tmp";
  for (const std::string& path : {stale, living, other}) QuorvaneTest::WriteWholeFile(path, "partial");
  ASSERT_TRUE(ZRegSaveNumber("Stale", "Build", ZRegHiveCurrentUser, 26));
  ASSERT_TRUE(ZRegFlush());
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(fs::exists(living));
  EXPECT_TRUE(fs::exists(other));
  fs::remove(living);
  fs::remove(other);
}

// At start-up every preference folder is swept, whatever file the process writes later: the
// temporaries of dead writers (of a file or of its staged copy) go, a living writer's and any other
// file stay.
TEST_F(ZRegTest, StartUpSweepRemovesOnlyDeadWritersTemporaries) {
  const pid_t dead = fork();
  if (dead == 0) _exit(0);
  ASSERT_GT(dead, 0);
  WaitExit(dead);
  const std::string gone = std::to_string(dead);
  const std::string alive = std::to_string(getppid());
  const struct {
    std::string path;
    bool stays;
  } files[] = {
      {CurrentUserFile("Swept") + "." + gone + ".0.tmp", false},
      {LocalMachineFile("Swept") + ".commit." + gone + ".7.tmp", false},
      {LocalMachineFile("Swept") + "." + alive + ".1.tmp", true},
      {LocalMachineFile("Swept") + ".commit", true},
      {LocalMachineFile("Swept"), true},
      {std::string(ZRegGetSharedFolder()) + "/Quorvane/other." + gone + ".0.tmp", true},
      {LocalMachineFile("Swept") + "." + gone + ".x.tmp", true},
  };
  for (const auto& file : files) {
    fs::create_directories(fs::path(file.path).parent_path());
    WriteWholeFile(file.path, "partial");
  }
  ZRegRemoveStaleTemporaries();
  for (const auto& file : files) {
    EXPECT_EQ(fs::exists(file.path), file.stays) << file.path;
    fs::remove(file.path);
  }
}

// The two-step flush writes each file beside its place and leaves the file itself alone; a file
// left without values is one to delete.
TEST_F(ZRegTest, StagedFilesAreWrittenBesideTheirPlaces) {
  ASSERT_TRUE(ZRegSaveNumber("Staged", "Build", ZRegHiveLocalMachine, 25));
  ASSERT_TRUE(ZRegSaveNumber("Gone", "Build", ZRegHiveLocalMachine, 1));
  ASSERT_TRUE(ZRegFlush());
  const std::string file = LocalMachineFile("Staged");
  const std::string old = ReadWholeFile(file);
  ASSERT_TRUE(ZRegSaveNumber("Staged", "Build", ZRegHiveLocalMachine, 26));
  ASSERT_TRUE(ZRegDeleteValue("Gone", "Build", ZRegHiveLocalMachine));
  Quorvane::STL::Vector<ZRegPendingFile> pending;
  ZRegTakePending(pending);
  ASSERT_EQ(pending.size(), 2u);
  for (const ZRegPendingFile& entry : pending) {
    if (entry.path.c_str() == LocalMachineFile("Gone")) {
      EXPECT_TRUE(entry.remove);
      EXPECT_FALSE(ZRegWriteStaged(entry));
      continue;
    }
    EXPECT_EQ(entry.path.c_str(), file);
    EXPECT_TRUE(ZRegWriteStaged(entry));
  }
  EXPECT_EQ(ReadWholeFile(file), old);
  EXPECT_NE(ReadWholeFile(file + ".commit").find("\n26\n"), std::string::npos);
  // The cache was emptied: a flush now writes nothing.
  ASSERT_TRUE(ZRegFlush());
  EXPECT_EQ(ReadWholeFile(file), old);
  EXPECT_TRUE(fs::exists(LocalMachineFile("Gone")));
  for (const std::string& path : {file + ".commit", file, LocalMachineFile("Gone")}) fs::remove(path);
}

}  // namespace
