// The downloader program as a process on input not made for the happy path: arguments that name
// no usable file or folder, a save folder on a filesystem too small for the download, a symbolic
// link where a download file or one of its folders goes, and runs killed at random moments. Each run gets a bundle of
// its own in the test's temporary folder, as in the program's other tests.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "Shared/ZRegCompat/ZRegCompat.h"
#include "support/DownloaderBundle.h"
#include "support/RandomData.h"
#include "support/ProgramSpawn.h"
#include "support/MetainfoWriter.h"
#include "support/RegistryRoot.h"
#include "support/SwarmRig.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

using QuorvaneTest::ReadWholeFile;

void Write(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

using QuorvaneTest::HaveLibtorrent;

struct Outcome {
  int status = -1;
  std::string output;
};

// Every path below a folder (links not followed), for "nothing else was created".
std::set<std::string> Listing(const std::string& folder) {
  std::set<std::string> names;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(folder, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error)) {
    names.insert(it->path().string());
  }
  return names;
}

// Every peer log below the folder, one after another.
std::string PeerLogs(const std::string& folder) {
  std::string all;
  for (const std::string& name : Listing(folder)) {
    if (fs::path(name).filename() == "peer.log") all += ReadWholeFile(name);
  }
  return all;
}

// Logging on for the program's runs, whose user data folder is dataFolder: a preference file made
// by this process's own registry (in a folder of its own) is copied there.
bool TurnOnProgramLogging(const std::string& dataFolder) {
  QuorvaneTest::RegistryDataRoot();
  if (!ZRegSaveNumber("Quorvane Downloader", "Logging", 1, 1) || !ZRegFlush()) return false;
  std::error_code error;
  const std::string preferences = dataFolder + "/Quorvane/Preferences";
  fs::create_directories(preferences, error);
  fs::copy(ZRegGetUserPreferencesFolder(), preferences, fs::copy_options::recursive | fs::copy_options::overwrite_existing,
           error);
  return !error;
}

// A tmpfs of the test's own, unmounted however the test ends.
class SmallDisk {
 public:
  SmallDisk(const std::string& where, const std::string& size) : where_(where) {
    fs::create_directories(where);
    mounted_ = mount("tmpfs", where.c_str(), "tmpfs", 0, ("size=" + size + ",mode=0755").c_str()) == 0;
  }
  ~SmallDisk() {
    if (mounted_) umount2(where_.c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  bool Mounted() const { return mounted_; }
  // More room, keeping what is there.
  bool Grow(const std::string& size) {
    return mount("tmpfs", where_.c_str(), "tmpfs", MS_REMOUNT, ("size=" + size + ",mode=0755").c_str()) == 0;
  }

 private:
  std::string where_;
  bool mounted_ = false;
};

class DownloaderHostile : public testing::Test {
 protected:
  void SetUp() override { bundle = QuorvaneTest::MakeDownloaderBundle(temp / "Game"); }

  // Starts the program unattended; its output goes to a log of its own.
  pid_t Spawn(const std::vector<std::string>& arguments, std::string* log) {
    *log = temp / ("run" + std::to_string(++runs) + ".txt");
    std::vector<std::string> argv = {bundle + "/Contents/MacOS/downloader", "--headless"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return QuorvaneTest::SpawnLogged(
        argv, QuorvaneTest::WithTestEnvironment(QuorvaneTest::DownloaderUserEnvironment(temp.Path())), *log);
  }

  // Waits for the end of a run; past the time-out it is killed and the outcome says so.
  static Outcome Wait(pid_t pid, const std::string& log, int timeoutSeconds) {
    Outcome run;
    if (pid <= 0) return run;
    const auto until = Clock::now() + std::chrono::seconds(timeoutSeconds);
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
      if (Clock::now() > until) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        run.output = ReadWholeFile(log) + "\n[killed after the time-out]";
        return run;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.output = ReadWholeFile(log);
    return run;
  }

  Outcome Run(const std::vector<std::string>& arguments, int timeoutSeconds = 60) {
    std::string log;
    const pid_t pid = Spawn(arguments, &log);
    return Wait(pid, log, timeoutSeconds);
  }

  static std::vector<std::string> Options(const std::string& torrent, const std::string& into) {
    return {"--responsefile=" + torrent, "--saveas=" + into, "--upnpby=0", "--dontusebonjour=1"};
  }

  // A swarm of one libtorrent seed (slowed when limit is not 0) behind an opentracker.
  bool StartSwarm(size_t size, uint64_t limit = 0) {
    if (!HaveLibtorrent()) return false;
    tracker = std::make_unique<QuorvaneTest::Opentracker>();
    if (!tracker->Available()) return false;
    files = QuorvaneTest::MakeSwarmFiles(temp, "game.bin", size, 65536, tracker->AnnounceUrl());
    if (files.torrent.empty()) return false;
    tracker->Allow(QuorvaneTest::InfoHashHex(files.torrent));
    if (!tracker->Restart()) return false;
    seed = std::make_unique<QuorvaneTest::LibtorrentPeer>(true, files.torrent, files.seedFolder, std::vector<uint16_t>{}, limit);
    return seed->Port() != 0;
  }
  void RestartSeed(uint64_t limit = 0) {
    seed.reset();
    seed = std::make_unique<QuorvaneTest::LibtorrentPeer>(true, files.torrent, files.seedFolder, std::vector<uint16_t>{}, limit);
  }

  QuorvaneTest::TempDir temp;
  std::string bundle;
  int runs = 0;
  std::unique_ptr<QuorvaneTest::Opentracker> tracker;
  QuorvaneTest::SwarmFiles files;
  std::unique_ptr<QuorvaneTest::LibtorrentPeer> seed;
};

TEST_F(DownloaderHostile, ArgumentsThatNameNoUsableFileOrFolderEndTheRunWithAMessage) {
  QuorvaneTest::MakerMetainfo meta;
  meta.name = "Patch";
  meta.content = std::string(40000, 'p');
  const std::string good = temp / "good.torrent";
  Write(good, QuorvaneTest::WriteMakerMetainfo(meta));
  Write(temp / "empty.torrent", "");
  fs::create_directories(temp / "folder.torrent");
  Write(temp / "locked.torrent", ReadWholeFile(good));
  chmod((temp / "locked.torrent").c_str(), 0);
  Write(temp / "afile", "not a folder");
  struct Case {
    const char* what;
    std::string torrent;
    std::string into;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"a missing metainfo file", temp / "missing.torrent", temp / "into", "cannot be used"},
      {"a folder for the metainfo file", temp / "folder.torrent", temp / "into", "cannot be used"},
      {"an empty metainfo file", temp / "empty.torrent", temp / "into", "cannot be used"},
      {"an unreadable metainfo file", temp / "locked.torrent", temp / "into", "cannot be used"},
      {"a save folder that is a file", good, temp / "afile/", "An I/O error has occurred"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Root reads a file without permissions: that case means nothing then.
    if (c.torrent == temp / "locked.torrent" && geteuid() == 0) continue;
    const std::set<std::string> before = Listing(temp.Path());
    const Outcome run = Run(Options(c.torrent, c.into), 60);
    EXPECT_NE(run.status, 0) << run.output;
    EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("download complete"), std::string::npos) << run.output;
    // Nothing new but the run's log and the per-user folders' contents.
    for (const std::string& name : Listing(temp.Path())) {
      if (before.count(name) != 0) continue;
      // The program's own logs live in the user's state folder.
      const bool ours = name.rfind(temp / "run", 0) == 0 || name.rfind(temp / "cache", 0) == 0 ||
                        name.rfind(temp / ".local", 0) == 0 ||
                        name.rfind(temp / "data", 0) == 0 || name.rfind(temp / "config", 0) == 0;
      EXPECT_TRUE(ours) << name << " was created\n" << run.output;
    }
    EXPECT_EQ(ReadWholeFile(temp / "afile"), "not a folder");
  }
}

TEST_F(DownloaderHostile, AFullDiskFailsTheRunAndTheNextRunWithRoomFinishesIt) {
  // 3 MiB to download: a disk with room for a third of it (refused before anything is fetched),
  // and one with room for the records but not for the finished file made from them (a write
  // error while it runs, logged with the system's number of the failed write: ENOSPC).
  if (!StartSwarm(48 * 65536)) GTEST_SKIP() << "no libtorrent seed or opentracker";
  const struct {
    const char* size;
    const char* message;
    std::string logged;  // in the peer log; empty for none
  } disks[] = {{"1m", "There is not enough disk space", ""},
               {"4m", "Could not write storage.", "Writing error occurred, shutting down. Error: " + std::to_string(ENOSPC)}};
  ASSERT_TRUE(TurnOnProgramLogging(temp / "data"));
  for (const auto& [size, message, logged] : disks) {
    SCOPED_TRACE(size);
    SmallDisk disk(temp / "small", size);
    if (!disk.Mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
    const std::string into = temp / "small/into";
    fs::create_directories(into);
    const Outcome full = Run(Options(files.torrent, into), 90);
    EXPECT_NE(full.status, 0) << full.output;
    EXPECT_EQ(full.output.find("[killed after the time-out]"), std::string::npos) << full.output;
    EXPECT_EQ(full.output.find("download complete"), std::string::npos) << full.output;
    EXPECT_NE(full.output.find(message), std::string::npos) << full.output;
    EXPECT_FALSE(fs::exists(into + "/game.bin")) << full.output;
    if (!logged.empty()) {
      const std::string logs = PeerLogs(temp / ".local/state/quorvane/downloader");
      EXPECT_NE(logs.find(logged + "\n"), std::string::npos) << logs;
    }

    ASSERT_TRUE(disk.Grow("16m"));
    const Outcome next = Run(Options(files.torrent, into), 120);
    EXPECT_EQ(next.status, 0) << next.output;
    ASSERT_TRUE(fs::is_regular_file(into + "/game.bin")) << next.output;
    EXPECT_EQ(QuorvaneTest::Sha1OfFile(into + "/game.bin"), QuorvaneTest::Sha1OfFile(files.dataPath));
    EXPECT_FALSE(fs::exists(into + "/game.bin.part"));
  }
}

TEST_F(DownloaderHostile, ALinkWhereADownloadFileGoesIsNeverWrittenThrough) {
  if (!StartSwarm(8 * 65536 + 77)) GTEST_SKIP() << "no libtorrent seed or opentracker";
  const std::string data = ReadWholeFile(files.dataPath);
  struct Case {
    const char* what;
    const char* link;         // the name in the save folder that is a link
    std::string outsideData;  // what the file outside holds
  };
  const std::vector<Case> cases = {
      {"the download file, to a shorter file", "game.bin", "precious"},
      {"the download file, to a file of its length", "game.bin", std::string(data.size(), 'x')},
      {"the record file", "game.bin.part", "precious"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string outside = temp / ("outside" + std::to_string(n));
    const std::string into = temp / ("into" + std::to_string(n++));
    Write(outside, c.outsideData);
    fs::create_directories(into);
    fs::create_symlink(outside, into + "/" + c.link);
    const Outcome run = Run(Options(files.torrent, into), 90);
    EXPECT_TRUE(ReadWholeFile(outside) == c.outsideData) << "the file outside was written\n" << run.output;
    EXPECT_EQ(run.output.find("[killed after the time-out]"), std::string::npos) << run.output;
    if (run.status == 0) {
      // Done without the link: the file is a file of the folder's own.
      EXPECT_FALSE(fs::is_symlink(into + "/game.bin")) << run.output;
      EXPECT_TRUE(ReadWholeFile(into + "/game.bin") == data) << run.output;
    } else {
      EXPECT_EQ(run.output.find("download complete"), std::string::npos) << run.output;
    }
  }
}

TEST_F(DownloaderHostile, ALinkInPlaceOfASubFolderOfADownloadOfSeveralFilesIsNeverWrittenThrough) {
  if (!HaveLibtorrent()) GTEST_SKIP() << "no libtorrent seed";
  tracker = std::make_unique<QuorvaneTest::Opentracker>();
  if (!tracker->Available()) GTEST_SKIP() << "no opentracker";
  // Three files, two of them in folders below the save folder.
  QuorvaneTest::MakerMetainfo meta;
  meta.announce = tracker->AnnounceUrl();
  meta.name = "Game";
  meta.pieceLength = 65536;
  const std::vector<std::pair<std::string, uint64_t>> layout = {
      {"data/a.bin", 3 * 65536 + 500}, {"data/deep/b.bin", 2 * 65536 + 7}, {"top.bin", 9000}};
  uint64_t total = 0;
  for (const auto& [path, length] : layout) total += length;
  meta.content = QuorvaneTest::RandomBytes(total, 9);
  uint64_t start = 0;
  for (const auto& [path, length] : layout) {
    QuorvaneTest::MakerFile file;
    for (std::string rest = path;;) {
      const size_t slash = rest.find('/');
      file.path.push_back(rest.substr(0, slash));
      if (slash == std::string::npos) break;
      rest = rest.substr(slash + 1);
    }
    file.length = length;
    meta.files.push_back(file);
    Write(temp / ("seed/Game/" + path), meta.content.substr(start, length));
    start += length;
  }
  const std::string torrent = temp / "several.torrent";
  Write(torrent, QuorvaneTest::WriteMakerMetainfo(meta));
  tracker->Allow(QuorvaneTest::InfoHashHex(torrent));
  ASSERT_TRUE(tracker->Restart());
  seed = std::make_unique<QuorvaneTest::LibtorrentPeer>(true, torrent, temp / "seed");
  ASSERT_NE(seed->Port(), 0);

  const struct {
    const char* what;
    const char* link;  // the sub-folder in the save folder that is a link to a folder outside
  } cases[] = {{"the first folder", "data"}, {"a folder deeper down", "data/deep"}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string outside = temp / ("outside" + std::to_string(n));
    const std::string into = temp / ("into" + std::to_string(n++));
    const std::string folder = into + "/Game";  // the files of a download of several go in its name
    // What the download's files would overwrite there.
    for (const char* name : {"a.bin", "b.bin", "deep/b.bin"}) Write(outside + "/" + name, "precious");
    fs::create_directories(fs::path(folder + "/" + c.link).parent_path());
    fs::create_symlink(outside, folder + "/" + c.link);
    std::map<std::string, std::string> before;
    for (const std::string& name : Listing(outside)) before[name] = fs::is_regular_file(name) ? ReadWholeFile(name) : "";
    // The first run downloads, the second finds the files and resumes from them.
    for (const char* step : {"first run", "second run"}) {
      SCOPED_TRACE(step);
      const Outcome run = Run(Options(torrent, into), 90);
      EXPECT_EQ(run.status, 0) << run.output;
      std::map<std::string, std::string> after;
      for (const std::string& name : Listing(outside)) after[name] = fs::is_regular_file(name) ? ReadWholeFile(name) : "";
      EXPECT_EQ(after, before) << "written outside\n" << run.output;
      EXPECT_FALSE(fs::is_symlink(folder + "/" + c.link)) << run.output;
      start = 0;
      for (const auto& [path, length] : layout) {
        EXPECT_TRUE(ReadWholeFile(folder + "/" + path) == meta.content.substr(start, length)) << path;
        start += length;
      }
    }
  }
}

TEST_F(DownloaderHostile, KilledAtRandomMomentsTheProgramResumesAndFinishesByteIdentical) {
  // A slowed seed (6 MiB at 1 MiB/s), so that the kills land while data arrives.
  if (!StartSwarm(96 * 65536, 1024 * 1024)) GTEST_SKIP() << "no libtorrent seed or opentracker";
  const std::string into = temp / "into";
  fs::create_directories(into);
  std::mt19937 random(std::random_device{}());
  std::string moments;
  for (int kill = 0; kill < 4; ++kill) {
    std::string log;
    const pid_t pid = Spawn(Options(files.torrent, into), &log);
    ASSERT_GT(pid, 0);
    const int ms = std::uniform_int_distribution<int>(300, 2500)(random);
    moments += std::to_string(ms) + " ";
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    ::kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    if (fs::is_regular_file(into + "/game.bin") && !fs::exists(into + "/game.bin.part")) break;
  }
  RestartSeed();
  const Outcome last = Run(Options(files.torrent, into), 120);
  EXPECT_EQ(last.status, 0) << "kills after ms: " << moments << "\n" << last.output;
  ASSERT_TRUE(fs::is_regular_file(into + "/game.bin")) << last.output;
  EXPECT_EQ(QuorvaneTest::Sha1OfFile(into + "/game.bin"), QuorvaneTest::Sha1OfFile(files.dataPath)) << moments;
  EXPECT_FALSE(fs::exists(into + "/game.bin.part"));
}

TEST_F(DownloaderHostile, ASecondRunOnTheSameFolderHoweverSpelledIsRefusedAndTheFirstFinishes) {
  // A slowed seed (4 MiB at 1 MiB/s), so that the first run is still going when the second starts.
  if (!StartSwarm(64 * 65536, 1024 * 1024)) GTEST_SKIP() << "no libtorrent seed or opentracker";
  int n = 0;
  for (const char* spelling : {"same", "with a slash at the end", "through a link to it"}) {
    SCOPED_TRACE(spelling);
    const std::string into = temp / ("into" + std::to_string(n));
    fs::create_directories(into);
    std::string other = into;
    if (std::string(spelling) == "with a slash at the end") other = into + "/";
    if (std::string(spelling) == "through a link to it") {
      other = temp / ("link" + std::to_string(n));
      fs::create_directory_symlink(into, other);
    }
    ++n;
    std::string log;
    const pid_t first = Spawn(Options(files.torrent, into), &log);
    ASSERT_GT(first, 0);
    // The first run is under way once its records file is there.
    const auto until = Clock::now() + std::chrono::seconds(60);
    while (!fs::exists(into + "/game.bin.part") && !fs::exists(into + "/game.bin") && Clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const Outcome second = Run(Options(files.torrent, other), 60);
    const Outcome firstRun = Wait(first, log, 120);
    EXPECT_EQ(second.status, 1) << second.output;
    EXPECT_NE(second.output.find("already downloading that file to that location"), std::string::npos) << second.output;
    EXPECT_EQ(firstRun.status, 0) << firstRun.output;
    ASSERT_TRUE(fs::is_regular_file(into + "/game.bin")) << firstRun.output;
    EXPECT_EQ(QuorvaneTest::Sha1OfFile(into + "/game.bin"), QuorvaneTest::Sha1OfFile(files.dataPath));
    EXPECT_FALSE(fs::exists(into + "/game.bin.part"));
  }
}

}  // namespace
