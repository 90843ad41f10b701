// The downloader program as a process on input not made for the happy path: arguments that name
// no usable file or folder, a save folder on a filesystem too small for the download, a symbolic
// link where a download file or one of its folders goes, file lists whose paths share a file, and runs killed at random moments. Each run gets a bundle of
// its own in the test's temporary folder, as in the program's other tests.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "Shared/ZRegCompat/ZRegCompat.h"
#include "support/DownloaderBundle.h"
#include "support/HttpTestServer.h"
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
    std::vector<std::string> argv = wrapper;
    argv.push_back(bundle + "/Contents/MacOS/downloader");
    argv.push_back("--headless");
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return QuorvaneTest::SpawnLogged(
        argv, QuorvaneTest::WithTestEnvironment(QuorvaneTest::DownloaderUserEnvironment(userRoot.empty() ? temp.Path() : userRoot)),
        *log);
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
  std::vector<std::string> wrapper;  // a program that runs the downloader, with its arguments
  std::string userRoot;  // the runs' home, data, cache and configuration folders; empty: the test's own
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

TEST_F(DownloaderHostile, AMetainfoFileThatCannotBeStoredIsRefusedAtLoad) {
  // Files on disk are found without regard to case: each pair below would be one file, or a file
  // where a folder must go. And a piece of 2 GiB is more than a piece can be.
  const struct {
    const char* what;
    std::vector<std::vector<std::string>> paths;
    const char* message;
    uint64_t pieceLength = 16384;
  } cases[] = {
      {"a piece length of 2^31", {{"a"}, {"b"}}, "the piece length 2147483648 is larger than 2147483647 bytes",
       uint64_t{1} << 31},
      {"one path twice", {{"d", "f"}, {"d", "f"}}, "have the same path \"d/f\""},
      {"paths that differ in case", {{"d", "f"}, {"D", "F"}}, "have the same path \"D/F\""},
      {"a file, then a folder of that name", {{"a"}, {"a", "b"}}, "is named \"a\", which file 1 needs as a folder"},
      {"a folder, then a file of its name", {{"a", "b"}, {"a"}}, "is named \"a\", which file 0 needs as a folder"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    QuorvaneTest::MakerMetainfo meta;
    meta.name = "Payload";
    meta.pieceLength = c.pieceLength;
    for (const auto& path : c.paths) {
      QuorvaneTest::MakerFile file;
      file.path = path;
      file.length = 8 * 16384;
      meta.files.push_back(file);
    }
    meta.content = QuorvaneTest::RandomBytes(meta.files.size() * 8 * 16384, 3);
    const std::string torrent = temp / ("colliding" + std::to_string(n) + ".torrent");
    const std::string into = temp / ("into" + std::to_string(n++));
    Write(torrent, QuorvaneTest::WriteMakerMetainfo(meta));
    fs::create_directories(into);
    const Outcome run = Run(Options(torrent, into), 60);
    EXPECT_EQ(run.status, 2) << run.output;
    EXPECT_NE(run.output.find("cannot be used"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
    EXPECT_TRUE(Listing(into).empty()) << run.output;
  }
}

TEST_F(DownloaderHostile, MoreFilesThanTheOpenFileLimitAreStoredAFewAtATime) {
  // 300 files, under a soft limit of 64 open files and a hard one of 160: neither holds them all.
  if (!HaveLibtorrent()) GTEST_SKIP() << "no libtorrent seed";
  if (access("/usr/bin/prlimit", X_OK) != 0) GTEST_SKIP() << "no prlimit";
  tracker = std::make_unique<QuorvaneTest::Opentracker>();
  if (!tracker->Available()) GTEST_SKIP() << "no opentracker";
  QuorvaneTest::MakerMetainfo meta;
  meta.announce = tracker->AnnounceUrl();
  meta.name = "Many";
  meta.pieceLength = 16384;
  constexpr size_t kFiles = 300;
  constexpr size_t kLength = 3000;
  meta.content = QuorvaneTest::RandomBytes(kFiles * kLength, 11);
  for (size_t i = 0; i < kFiles; ++i) {
    QuorvaneTest::MakerFile file;
    file.path = {"set" + std::to_string(i % 7), "f" + std::to_string(i) + ".bin"};
    file.length = kLength;
    meta.files.push_back(file);
    Write(temp / ("seed/Many/" + file.path[0] + "/" + file.path[1]), meta.content.substr(i * kLength, kLength));
  }
  const std::string torrent = temp / "many.torrent";
  Write(torrent, QuorvaneTest::WriteMakerMetainfo(meta));
  tracker->Allow(QuorvaneTest::InfoHashHex(torrent));
  ASSERT_TRUE(tracker->Restart());
  seed = std::make_unique<QuorvaneTest::LibtorrentPeer>(true, torrent, temp / "seed");
  ASSERT_NE(seed->Port(), 0);
  wrapper = {"/usr/bin/prlimit", "--nofile=64:160", "--"};
  const std::string into = temp / "into";
  fs::create_directories(into);
  // The second run finds every file finished and opens them all again to check them.
  for (const char* step : {"download", "resume"}) {
    SCOPED_TRACE(step);
    const Outcome run = Run(Options(torrent, into), 120);
    EXPECT_EQ(run.status, 0) << run.output;
    for (size_t i = 0; i < kFiles; ++i) {
      const std::string path = into + "/Many/set" + std::to_string(i % 7) + "/f" + std::to_string(i) + ".bin";
      ASSERT_TRUE(ReadWholeFile(path) == meta.content.substr(i * kLength, kLength)) << path << "\n" << run.output;
      ASSERT_FALSE(fs::exists(path + ".part")) << path;
    }
  }
}

TEST_F(DownloaderHostile, AStorageFailureNamesTheSystemsError) {
  // A path part of 256 bytes is one byte more than a file name may be.
  QuorvaneTest::MakerMetainfo meta;
  meta.name = "Payload";
  meta.pieceLength = 16384;
  for (const std::string& name : {std::string("short.bin"), std::string(256, 'n')}) {
    QuorvaneTest::MakerFile file;
    file.path = {"data", name};
    file.length = 20000;
    meta.files.push_back(file);
  }
  meta.content = QuorvaneTest::RandomBytes(40000, 5);
  const std::string torrent = temp / "long.torrent";
  Write(torrent, QuorvaneTest::WriteMakerMetainfo(meta));
  const Outcome run = Run(Options(torrent, temp / "into"), 60);
  EXPECT_EQ(run.status, 1) << run.output;
  EXPECT_NE(run.output.find("An I/O error has occurred. (" + std::to_string(ENAMETOOLONG) + ") " +
                            std::strerror(ENAMETOOLONG)),
            std::string::npos)
      << run.output;
}

TEST_F(DownloaderHostile, OnAKernelOlderThanItNeedsTheProgramSaysSoAndStartsNothing) {
  // The personality that makes the kernel report a release of 2.6.
  if (access("/usr/bin/setarch", X_OK) != 0) GTEST_SKIP() << "no setarch";
  QuorvaneTest::MakerMetainfo meta;
  meta.content = std::string(40000, 'p');
  Write(temp / "p.torrent", QuorvaneTest::WriteMakerMetainfo(meta));
  wrapper = {"/usr/bin/setarch", "x86_64", "--uname-2.6"};
  const Outcome run = Run(Options(temp / "p.torrent", temp / "into"), 60);
  EXPECT_EQ(run.status, 2) << run.output;
  EXPECT_NE(run.output.find("Your computer does not meet the system requirements of this download."), std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find("the downloader needs Linux 5.3 or later"), std::string::npos) << run.output;
  EXPECT_FALSE(fs::exists(temp / "into")) << run.output;
}

TEST_F(DownloaderHostile, ATrackerDownAtTheStartIsTriedAgainAndItsFailuresAreSaid) {
  // The tracker stand-in first closes every connection before it answers, as a tracker that is
  // down; after a while it lists the seed.
  if (!HaveLibtorrent()) GTEST_SKIP() << "no libtorrent seed";
  QuorvaneTest::HttpTestServer trackerStandIn;
  QuorvaneTest::HttpTestServerRoute down;
  down.fault = QuorvaneTest::HttpFault::TruncatedHeaders;
  trackerStandIn.Serve("/announce", down);
  files = QuorvaneTest::MakeSwarmFiles(temp, "game.bin", 16 * 65536, 65536, trackerStandIn.Url("/announce"));
  ASSERT_FALSE(files.torrent.empty());
  seed = std::make_unique<QuorvaneTest::LibtorrentPeer>(true, files.torrent, files.seedFolder);
  ASSERT_NE(seed->Port(), 0);
  const std::string into = temp / "into";
  fs::create_directories(into);
  std::string log;
  const pid_t pid = Spawn(Options(files.torrent, into), &log);
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(trackerStandIn.WaitForRequests(1, 30000));
  std::this_thread::sleep_for(std::chrono::seconds(5));
  const std::string port = std::string(1, static_cast<char>(seed->Port() >> 8)) + static_cast<char>(seed->Port() & 0xff);
  trackerStandIn.ServeBody("/announce", "d8:intervali1800e5:peers6:" + std::string("\x7f\x00\x00\x01", 4) + port + "e");
  const Outcome run = Wait(pid, log, 120);
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_TRUE(ReadWholeFile(into + "/game.bin") == ReadWholeFile(files.dataPath)) << run.output;
  EXPECT_NE(run.output.find("the tracker " + trackerStandIn.Url("/announce") + " cannot be reached"), std::string::npos)
      << run.output;
  // Each announce that failed was a started one, and so was the one that came through.
  const auto requests = trackerStandIn.Requests();
  ASSERT_GE(requests.size(), 2u);
  for (size_t i = 0; i + 1 < requests.size() && i < 2; ++i) {
    EXPECT_NE(requests[i].target.find("&event=started"), std::string::npos) << requests[i].target;
  }

  // What a tracker that answers badly says reaches standard error, escaped, each once.
  struct Case {
    const char* what;
    std::string body;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"a failure reason", "d14:failure reason15:closed\nfor now!e", "refused the announce: closed0Afor now!"},
      {"a reply that is no dictionary", "<html>502</html>", "sent a reply that is not a bencoded dictionary"},
      {"a compressed reply", std::string("\x1f\x8b\x08\x00", 4) + "d5:peers0:e", "sent a compressed reply"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    trackerStandIn.ServeBody("/announce", c.body);
    const std::string other = temp / ("other" + std::to_string(runs));
    fs::create_directories(other);
    const pid_t bad = Spawn(Options(files.torrent, other), &log);
    ASSERT_GT(bad, 0);
    const std::string expected = "downloader: the tracker " + trackerStandIn.Url("/announce") + " " + c.message;
    const auto until = Clock::now() + std::chrono::seconds(60);
    while (ReadWholeFile(log).find(expected) == std::string::npos && Clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    kill(bad, SIGTERM);
    const Outcome stopped = Wait(bad, log, 60);
    const size_t first = stopped.output.find(expected);
    EXPECT_NE(first, std::string::npos) << stopped.output;
    if (first != std::string::npos) {
      EXPECT_EQ(stopped.output.find(expected, first + 1), std::string::npos) << stopped.output;
    }
  }
}

TEST_F(DownloaderHostile, AFullDiskFailsTheRunAndTheNextRunWithRoomFinishesIt) {
  // 3 MiB to download: a disk with room for a third of it is refused before anything is fetched,
  // and the next run with room finishes. A disk with room for the file once (and the check's
  // reserve) is enough: the ".part" file becomes the finished file, no copy needs the room twice.
  if (!StartSwarm(48 * 65536)) GTEST_SKIP() << "no libtorrent seed or opentracker";
  ASSERT_TRUE(TurnOnProgramLogging(temp / "data"));
  {
    SmallDisk disk(temp / "small", "1m");
    if (!disk.Mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
    const std::string into = temp / "small/into";
    fs::create_directories(into);
    const Outcome full = Run(Options(files.torrent, into), 90);
    EXPECT_NE(full.status, 0) << full.output;
    EXPECT_EQ(full.output.find("[killed after the time-out]"), std::string::npos) << full.output;
    EXPECT_EQ(full.output.find("download complete"), std::string::npos) << full.output;
    EXPECT_NE(full.output.find("There is not enough disk space"), std::string::npos) << full.output;
    EXPECT_FALSE(fs::exists(into + "/game.bin")) << full.output;

    ASSERT_TRUE(disk.Grow("16m"));
    const Outcome next = Run(Options(files.torrent, into), 120);
    EXPECT_EQ(next.status, 0) << next.output;
    ASSERT_TRUE(fs::is_regular_file(into + "/game.bin")) << next.output;
    EXPECT_EQ(QuorvaneTest::Sha1OfFile(into + "/game.bin"), QuorvaneTest::Sha1OfFile(files.dataPath));
    EXPECT_FALSE(fs::exists(into + "/game.bin.part"));
  }
  {
    SmallDisk disk(temp / "small", "4m");
    ASSERT_TRUE(disk.Mounted());
    const std::string into = temp / "small/into";
    fs::create_directories(into);
    const Outcome once = Run(Options(files.torrent, into), 120);
    EXPECT_EQ(once.status, 0) << once.output;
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

TEST_F(DownloaderHostile, ALinkInPlaceOfAFolderOfADownloadOfSeveralFilesIsNeverWrittenThrough) {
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
    const char* link;  // the folder below the save folder that is a link to a folder outside
  } cases[] = {{"the download's own folder", "Game"}, {"the first folder", "Game/data"}, {"a folder deeper down", "Game/data/deep"}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string outside = temp / ("outside" + std::to_string(n));
    const std::string into = temp / ("into" + std::to_string(n++));
    const std::string folder = into + "/Game";  // the files of a download of several go in its name
    // What the download's files would overwrite there.
    for (const char* name : {"a.bin", "b.bin", "deep/b.bin"}) Write(outside + "/" + name, "precious");
    fs::create_directories(fs::path(into + "/" + c.link).parent_path());
    fs::create_symlink(outside, into + "/" + c.link);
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
      EXPECT_FALSE(fs::is_symlink(into + "/" + c.link)) << run.output;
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
  for (const char* spelling : {"same", "with a slash at the end", "through a link to it", "by a user with other folders"}) {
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
    userRoot.clear();
    std::string log;
    const pid_t first = Spawn(Options(files.torrent, into), &log);
    ASSERT_GT(first, 0);
    // The first run is under way once its records file is there.
    const auto until = Clock::now() + std::chrono::seconds(60);
    while (!fs::exists(into + "/game.bin.part") && !fs::exists(into + "/game.bin") && Clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Other home, cache and runtime folders see the same claim: it lives in the save folder.
    if (std::string(spelling) == "by a user with other folders") userRoot = temp / "other-user";
    const Outcome second = Run(Options(files.torrent, other), 60);
    userRoot.clear();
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
