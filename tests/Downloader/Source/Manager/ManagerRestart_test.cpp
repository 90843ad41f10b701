// The download as a process killed at random moments and started again: each start resumes from
// the pieces already verified and the last run finishes the file byte for byte. Then a piece
// damaged on disk between runs is found and fetched again, and one damaged while ours seeds makes
// the run start over once with every piece checked.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/SwarmRig.h"
#include "support/TempDir.h"

namespace {

using namespace std::chrono_literals;
using QuorvaneTest::LibtorrentPeer;
using QuorvaneTest::TempDir;

constexpr uint32_t kPieceLength = 65536;

using QuorvaneTest::HaveLibtorrent;

void FlipByte(const std::string& path, uint64_t offset) {
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  file.seekg(static_cast<std::streamoff>(offset));
  char byte = 0;
  file.read(&byte, 1);
  byte = static_cast<char>(byte ^ 0x5a);
  file.seekp(static_cast<std::streamoff>(offset));
  file.write(&byte, 1);
}

std::string Program() { return std::string(QV_TEST_HELPER_DIR) + "/manager_download"; }

// One run of the program; its lines as they came.
class DownloadRun {
 public:
  DownloadRun(const std::string& torrent, const std::string& folder, const std::vector<std::string>& flags = {}) {
    std::vector<std::string> argv{Program(), torrent, folder};
    argv.insert(argv.end(), flags.begin(), flags.end());
    pid_ = -1;
    int out[2];
    if (pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      close(out[0]);
      close(out[1]);
      std::vector<char*> args;
      for (auto& a : argv) args.push_back(a.data());
      args.push_back(nullptr);
      execv(args[0], args.data());
      _exit(127);
    }
    close(out[1]);
    out_ = fdopen(out[0], "r");
  }
  ~DownloadRun() {
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (out_) fclose(out_);
  }
  bool Started() const { return pid_ > 0; }
  // Reads lines until the deadline, the end of output, or a line starting with stop.
  void ReadUntil(std::chrono::steady_clock::time_point deadline, const std::string& stop = "") {
    const int fd = fileno(out_);
    // Lines that came with the one an earlier call stopped at.
    if (TakeLines(stop)) return;
    while (std::chrono::steady_clock::now() < deadline) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      fd_set set;
      FD_ZERO(&set);
      FD_SET(fd, &set);
      timeval wait{static_cast<time_t>(left.count() / 1000), static_cast<suseconds_t>((left.count() % 1000) * 1000)};
      if (select(fd + 1, &set, nullptr, nullptr, &wait) <= 0) break;
      char buffer[4096];
      const ssize_t got = read(fd, buffer, sizeof buffer);
      if (got <= 0) return;
      buffer_.append(buffer, static_cast<size_t>(got));
      if (TakeLines(stop)) return;
    }
  }
  void Kill() {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    reaped_ = true;
  }
  int Wait() {
    int status = 0;
    waitpid(pid_, &status, 0);
    reaped_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // The value of the first line "word N", or -1.
  int64_t First(const std::string& word) const {
    for (const auto& line : lines) {
      if (line.rfind(word + " ", 0) == 0) return std::stoll(line.substr(word.size() + 1));
    }
    return -1;
  }
  // The smallest value of the lines "checked N" and "left N", or -1.
  int64_t Least() const {
    int64_t least = -1;
    for (const auto& line : lines) {
      for (const std::string word : {"checked ", "left "}) {
        if (line.rfind(word, 0) == 0) {
          const int64_t value = std::stoll(line.substr(word.size()));
          if (least < 0 || value < least) least = value;
        }
      }
    }
    return least;
  }
  std::string Transcript() const {
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    return text;
  }

  std::vector<std::string> lines;

 private:
  // Moves whole lines from the buffer; true once one starts with stop.
  bool TakeLines(const std::string& stop) {
    size_t end;
    while ((end = buffer_.find('\n')) != std::string::npos) {
      lines.push_back(buffer_.substr(0, end));
      buffer_.erase(0, end + 1);
      if (!stop.empty() && lines.back().rfind(stop, 0) == 0) return true;
    }
    return false;
  }

  pid_t pid_ = -1;
  FILE* out_ = nullptr;
  bool reaped_ = false;
  std::string buffer_;
};

class ManagerRestart : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveLibtorrent()) GTEST_SKIP() << "python3-libtorrent is not installed";
    if (!tracker_.Available()) GTEST_SKIP() << "opentracker is not available";
  }
  // The download's file in our save folder.
  std::string OurFile() {
    std::string found = QuorvaneTest::RunCommand("find '" + dir_ / "ours" + "' -type f -name game.bin");
    while (!found.empty() && found.back() == '\n') found.pop_back();
    return found;
  }

  TempDir dir_;
  QuorvaneTest::Opentracker tracker_;
};

TEST_F(ManagerRestart, KilledAtRandomMomentsItResumesAndFinishesWhole) {
  constexpr size_t kSize = 64 * kPieceLength + 4321;
  const auto files = QuorvaneTest::MakeSwarmFiles(dir_, "game.bin", kSize, kPieceLength, tracker_.AnnounceUrl());
  ASSERT_FALSE(files.torrent.empty());
  tracker_.Allow(QuorvaneTest::InfoHashHex(files.torrent));
  ASSERT_TRUE(tracker_.Restart());
  // A slow seed, so that most runs are killed half-way.
  LibtorrentPeer seed(true, files.torrent, files.seedFolder, {}, 128 * 1024);
  ASSERT_NE(seed.Port(), 0) << seed.Program().Transcript();
  ASSERT_FALSE(seed.Program().WaitFor("seeding", 60s).empty()) << seed.Program().Transcript();

  const unsigned seedValue = std::random_device{}();
  SCOPED_TRACE("random seed " + std::to_string(seedValue));
  std::mt19937 random(seedValue);
  std::uniform_int_distribution<int> delay(0, 1500);
  int64_t least = static_cast<int64_t>(kSize);  // the fewest bytes missing any run reported
  int kills = 0;
  int resumed = 0;
  const auto end = std::chrono::steady_clock::now() + 240s;
  while (kills < 50 && std::chrono::steady_clock::now() < end) {
    DownloadRun run(files.torrent, dir_ / "ours");
    ASSERT_TRUE(run.Started());
    run.ReadUntil(std::chrono::steady_clock::now() + std::chrono::milliseconds(delay(random)), "done");
    const bool done = !run.lines.empty() && run.lines.back() == "done";
    if (done) {
      // The seed was quicker than the kills (its rate limit lets bursts through): start the
      // download over, so the count of kills never hangs on the machine's speed.
      ASSERT_EQ(run.Wait(), 0) << run.Transcript();
      std::filesystem::remove_all(dir_ / "ours");
      least = static_cast<int64_t>(kSize);
      continue;
    }
    run.Kill();
    ++kills;
    const int64_t checked = run.First("checked");
    if (checked >= 0) {
      // What earlier runs verified is still there.
      ASSERT_LE(checked, least) << "run " << kills << "\n" << run.Transcript();
      if (checked < static_cast<int64_t>(kSize)) ++resumed;
    }
    if (run.Least() >= 0) least = std::min(least, run.Least());
  }
  EXPECT_GE(kills, 50);
  EXPECT_GT(resumed, 0) << "no run started from pieces an earlier one verified";
  // The last run finishes, from what the killed ones left.
  DownloadRun last(files.torrent, dir_ / "ours");
  last.ReadUntil(std::chrono::steady_clock::now() + 180s, "done");
  ASSERT_EQ(last.Wait(), 0) << last.Transcript();
  EXPECT_LE(last.First("checked"), least);
  EXPECT_EQ(QuorvaneTest::Sha1OfFile(OurFile()), QuorvaneTest::Sha1OfFile(files.dataPath));
}

TEST_F(ManagerRestart, APieceDamagedBetweenRunsIsFoundAndFetchedAgain) {
  constexpr size_t kSize = 16 * kPieceLength + 99;
  const auto files = QuorvaneTest::MakeSwarmFiles(dir_, "game.bin", kSize, kPieceLength, tracker_.AnnounceUrl());
  ASSERT_FALSE(files.torrent.empty());
  tracker_.Allow(QuorvaneTest::InfoHashHex(files.torrent));
  ASSERT_TRUE(tracker_.Restart());
  LibtorrentPeer seed(true, files.torrent, files.seedFolder);
  ASSERT_NE(seed.Port(), 0) << seed.Program().Transcript();
  ASSERT_FALSE(seed.Program().WaitFor("seeding", 60s).empty()) << seed.Program().Transcript();

  {
    DownloadRun first(files.torrent, dir_ / "ours");
    first.ReadUntil(std::chrono::steady_clock::now() + 120s, "done");
    ASSERT_EQ(first.Wait(), 0) << first.Transcript();
  }
  const std::string path = OurFile();
  const std::string digest = QuorvaneTest::Sha1OfFile(files.dataPath);
  ASSERT_EQ(QuorvaneTest::Sha1OfFile(path), digest);
  // One byte of piece 5 changed on disk.
  FlipByte(path, 5 * kPieceLength + 1000);
  ASSERT_NE(QuorvaneTest::Sha1OfFile(path), digest);
  DownloadRun second(files.torrent, dir_ / "ours", {"--rescan"});
  second.ReadUntil(std::chrono::steady_clock::now() + 120s, "done");
  ASSERT_EQ(second.Wait(), 0) << second.Transcript();
  EXPECT_EQ(second.First("checked"), static_cast<int64_t>(kPieceLength)) << second.Transcript();
  EXPECT_EQ(QuorvaneTest::Sha1OfFile(path), digest)
      << second.Transcript() << QuorvaneTest::RunCommand("find '" + dir_ / "ours" + "' -type f -exec ls -l {} +");
}

// Ours seeds a finished file with the check at start off; a byte of a piece changes on disk
// while it runs. The first peer to ask for that piece makes the run start over once, this time
// hashing every piece; the piece is fetched again and both copies end whole.
TEST_F(ManagerRestart, APieceDamagedWhileSeedingRestartsOnceAndIsFetchedAgain) {
  constexpr size_t kSize = 16 * kPieceLength + 99;
  const auto files = QuorvaneTest::MakeSwarmFiles(dir_, "game.bin", kSize, kPieceLength, tracker_.AnnounceUrl());
  ASSERT_FALSE(files.torrent.empty());
  tracker_.Allow(QuorvaneTest::InfoHashHex(files.torrent));
  ASSERT_TRUE(tracker_.Restart());
  {
    LibtorrentPeer seed(true, files.torrent, files.seedFolder);
    ASSERT_NE(seed.Port(), 0) << seed.Program().Transcript();
    ASSERT_FALSE(seed.Program().WaitFor("seeding", 60s).empty()) << seed.Program().Transcript();
    DownloadRun first(files.torrent, dir_ / "ours");
    first.ReadUntil(std::chrono::steady_clock::now() + 120s, "done");
    ASSERT_EQ(first.Wait(), 0) << first.Transcript();
  }
  const std::string path = OurFile();
  const std::string digest = QuorvaneTest::Sha1OfFile(files.dataPath);
  ASSERT_EQ(QuorvaneTest::Sha1OfFile(path), digest);

  DownloadRun ours(files.torrent, dir_ / "ours", {"--rescan", "--no-check", "--keep"});
  ours.ReadUntil(std::chrono::steady_clock::now() + 60s, "checked");
  ASSERT_EQ(ours.First("checked"), 0) << ours.Transcript();
  FlipByte(path, 5 * kPieceLength + 1000);

  // Nobody else holds the data yet: the leech asks ours for every piece.
  LibtorrentPeer leech(false, files.torrent, dir_ / "leech");
  ASSERT_NE(leech.Port(), 0) << leech.Program().Transcript();
  ours.ReadUntil(std::chrono::steady_clock::now() + 120s, "restart");
  ASSERT_EQ(ours.lines.empty() ? "" : ours.lines.back(), "restart") << ours.Transcript();
  ours.ReadUntil(std::chrono::steady_clock::now() + 60s, "checked");
  ASSERT_EQ(ours.lines.back(), "checked " + std::to_string(kPieceLength)) << ours.Transcript();

  // A seed for the piece ours forgot.
  LibtorrentPeer seed(true, files.torrent, files.seedFolder);
  ASSERT_NE(seed.Port(), 0) << seed.Program().Transcript();
  ours.ReadUntil(std::chrono::steady_clock::now() + 120s, "left 0");
  ASSERT_EQ(ours.lines.back(), "left 0") << ours.Transcript();
  ASSERT_FALSE(leech.Program().WaitFor("finished", 120s).empty()) << leech.Program().Transcript();
  EXPECT_EQ(QuorvaneTest::Sha1OfFile(path), digest);
  EXPECT_EQ(QuorvaneTest::Sha1OfFile(dir_ / "leech/game.bin"), digest);
  // Serving the refetched piece does not start the run over again.
  ours.ReadUntil(std::chrono::steady_clock::now() + 3s);
  int restarts = 0;
  for (const auto& line : ours.lines) restarts += line == "restart";
  EXPECT_EQ(restarts, 1) << ours.Transcript();
}

}  // namespace
