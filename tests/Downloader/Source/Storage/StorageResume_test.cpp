// A writer process killed with SIGKILL at random moments, again and again: while it checks what
// is there at start, while it appends records, while it turns ".part" files into finished files.
// Each run must find every piece an earlier run reported stored, and every download that gets to
// its end must be byte-identical to its source.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "StorageFixture.h"
#include "support/TempDir.h"

namespace {

using QuorvaneTest::ReadWholeFile;
using QuorvaneTest::TempDir;
using Clock = std::chrono::steady_clock;

struct WriterRun {
  std::set<uint32_t> present, stored;
  bool checked = false;  // it got to "ready"
  bool done = false;
  std::string failure;  // an "error" or "failed" line
};

class Writer {
 public:
  Writer(const std::vector<std::string>& arguments) {
    int fds[2];
    if (pipe(fds) != 0) return;
    // Spawned, not forked: copying this process for each of the many runs would cost more than the run.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    std::vector<char*> argv;
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    fd_ = fds[0];
  }
  ~Writer() {
    if (pid_ > 0) Kill();
    if (fd_ >= 0) close(fd_);
  }

  // Reads until the text has arrived, the writer ended or the deadline passed.
  bool ReadUntil(const std::string& text, Clock::time_point deadline) {
    while (output_.find(text) == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return false;
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
      char buffer[4096];
      const ssize_t n = read(fd_, buffer, sizeof buffer);
      if (n <= 0) return false;
      output_.append(buffer, static_cast<size_t>(n));
    }
    return true;
  }
  void Kill() {
    kill(pid_, SIGKILL);
    Wait();
  }
  int Wait() {
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return status;
  }
  // Everything it printed, once it has ended.
  WriterRun Finish() {
    ReadUntil("\x01", Clock::now() + std::chrono::seconds(30));  // to the end of the output
    WriterRun run;
    std::istringstream lines(output_);
    std::string word;
    while (lines >> word) {
      if (word == "present" || word == "stored") {
        uint32_t piece = 0;
        lines >> piece;
        (word == "present" ? run.present : run.stored).insert(piece);
      } else if (word == "ready") {
        run.checked = true;
      } else if (word == "done") {
        run.done = true;
      } else if (word == "error" || word == "failed" || word == "unfinished") {
        std::getline(lines, run.failure);
        run.failure = word + run.failure;
      }
    }
    return run;
  }

 private:
  pid_t pid_ = -1;
  int fd_ = -1;
  std::string output_;
};

TEST(StorageResume, WriterKilledAtRandomMomentsLosesNoStoredPieceAndFinishesByteIdentical) {
  TempDir dir;
  const std::string folder = dir / "download";
  // Small files, so each run is short; small pieces and blocks, so a kill lands mid-piece often.
  const StorageTest::Download d = StorageTest::MakeDownload(
      {{"a.bin", 300000, ""}, {"b/c.bin", 5, ""}, {"pad", 1000, "alignment"}, {"d.bin", 900000, ""}, {"e.bin", 70000, ""}},
      16384, 21, folder);
  QuorvaneTest::WriteWholeFile(dir / "response.torrent", d.metainfo);
  QuorvaneTest::WriteWholeFile(dir / "content", d.content);
  const std::string program = std::string(QV_TEST_HELPER_DIR) + "/piece_store_writer";

  std::mt19937 random(1234);
  auto start = [&](unsigned seed) {
    return std::make_unique<Writer>(std::vector<std::string>{program, dir / "response.torrent", dir / "content", folder,
                                                              std::to_string(seed)});
  };
  // One run to its end tells how long the start and the writing take here: kill moments are
  // drawn from those spans.
  std::chrono::microseconds startSpan{}, writeSpan{};
  {
    const auto spawned = Clock::now();
    auto writer = start(0);
    ASSERT_TRUE(writer->ReadUntil("ready\n", Clock::now() + std::chrono::seconds(30)));
    const auto ready = Clock::now();
    ASSERT_EQ(writer->Wait(), 0);
    const auto ended = Clock::now();
    const WriterRun run = writer->Finish();
    ASSERT_TRUE(run.done) << run.failure;
    EXPECT_EQ(ReadWholeFile(folder + "/d.bin"), d.content.substr(d.starts[3], 900000));
    startSpan = std::max(std::chrono::microseconds(2000), std::chrono::duration_cast<std::chrono::microseconds>(ready - spawned));
    writeSpan = std::max(std::chrono::microseconds(2000), std::chrono::duration_cast<std::chrono::microseconds>(ended - ready));
    QuorvaneTest::RunCommand("rm -rf '" + folder + "'");
  }

  int kills = 0, finished = 0, runs = 0;
  std::set<uint32_t> reported;  // stored or found by the runs since the download began
  const auto limit = Clock::now() + std::chrono::seconds(240);
  while ((kills < 100 || finished < 2) && Clock::now() < limit) {
    ++runs;
    auto writer = start(static_cast<unsigned>(runs));
    const bool duringStart = random() % 5 == 0;
    const auto span = duringStart ? startSpan : writeSpan;
    // Up to half the writing of the whole download: a few runs make one download.
    const auto delay = std::chrono::microseconds(random() % static_cast<uint64_t>(duringStart ? span.count() : span.count() / 2));
    if (!duringStart) {
      ASSERT_TRUE(writer->ReadUntil("ready\n", Clock::now() + std::chrono::seconds(30)));
    }
    std::this_thread::sleep_for(delay);
    writer->Kill();
    const WriterRun run = writer->Finish();
    ASSERT_TRUE(run.failure.empty()) << "run " << runs << ": " << run.failure;
    // A run killed before its check ended says nothing of what is there.
    if (run.checked) {
      for (uint32_t piece : reported) ASSERT_TRUE(run.present.count(piece) != 0) << "run " << runs << " lost piece " << piece;
    }
    reported.insert(run.present.begin(), run.present.end());
    reported.insert(run.stored.begin(), run.stored.end());
    if (!run.done) {
      ++kills;
      continue;
    }
    // It got to the end before the kill: the files are the source, and it begins again.
    ++finished;
    for (size_t i = 0; i < d.files.size(); ++i) {
      if (d.files[i].kind == Downloader::kFileAlignment) continue;
      const std::string path = folder + "/" + d.files[i].path.c_str();
      // (A kill between the finished file and the removal of its ".part" file leaves the latter.)
      ASSERT_EQ(ReadWholeFile(path), d.content.substr(d.starts[i], d.files[i].length)) << path;
    }
    QuorvaneTest::RunCommand("rm -rf '" + folder + "'");
    reported.clear();
  }
  EXPECT_GE(kills, 100);
  // Whatever state the last kill left, one more run finishes the download from it.
  auto writer = start(9999);
  ASSERT_EQ(writer->Wait(), 0);
  const WriterRun run = writer->Finish();
  ASSERT_TRUE(run.done) << run.failure;
  for (uint32_t piece : reported) EXPECT_TRUE(run.present.count(piece) != 0) << piece;
  for (size_t i = 0; i < d.files.size(); ++i) {
    if (d.files[i].kind == Downloader::kFileAlignment) continue;
    EXPECT_EQ(ReadWholeFile(folder + "/" + d.files[i].path.c_str()), d.content.substr(d.starts[i], d.files[i].length));
  }
  std::printf("%d runs, %d killed, %d finished before their kill\n", runs, kills, finished);
}

}  // namespace
