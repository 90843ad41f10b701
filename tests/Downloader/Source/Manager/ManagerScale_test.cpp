// Fifty libtorrent leechers, each in a network namespace of its own, fetch one download from our
// manager as the only seed, through an opentracker: every leecher ends byte-identical, ours keeps
// its unchoke set within the running profile's bounds in every status record it publishes, and
// its resident memory, read from /proc outside it, stays within 16 MiB, 64 KiB per peer and the
// pieces in flight.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/NetNamespace.h"
#include "support/SwarmRig.h"
#include "support/TempDir.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using QuorvaneTest::NetNamespaceRig;
using QuorvaneTest::SwarmProgram;

constexpr int kLeechers = 50;
constexpr uint32_t kPieceLength = 65536;
constexpr size_t kFileSize = 96 * kPieceLength + 4321;  // a short last piece
// Each leecher passes pieces on to the others at this rate (bytes/s), so that the swarm leans on
// ours and every leecher stays interested in it for most of the run, yet ours is not alone.
constexpr int kLeecherUploadLimit = 512 * 1024;
// Far beyond what the swarm needs even under the sanitizers on a loaded machine; a stall fails
// the test rather than hanging the suite.
constexpr auto kSwarmDeadline = 120s;

#ifdef QV_SANITIZER_BUILD
constexpr bool kSanitized = true;  // the sanitizers' shadow memory and allocator dwarf the engine's fixed part
#else
constexpr bool kSanitized = false;
#endif

using QuorvaneTest::HaveLibtorrent;

// Whether a TCP connection to address:port succeeds from the calling thread's network.
bool Connects(const std::string& address, uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  inet_pton(AF_INET, address.c_str(), &to.sin_addr);
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
  close(fd);
  return ok;
}

// A field of /proc/<pid>/status in KiB ("VmRSS", "VmHWM"), read from outside; -1 when unreadable.
long StatusKiB(long pid, const char* field) {
  std::FILE* file = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
  if (file == nullptr) return -1;
  const size_t length = std::strlen(field);
  long value = -1;
  char line[256];
  while (std::fgets(line, sizeof line, file) != nullptr) {
    if (std::strncmp(line, field, length) == 0 && line[length] == ':') value = std::atol(line + length + 1);
  }
  std::fclose(file);
  return value;
}

// One status record of ours: "uploads U interested I peers P min M max X".
struct Record {
  int uploads = -1, interested = -1, peers = -1, min = -1, max = -1;
};

bool ParseRecord(const std::string& line, Record* record) {
  return std::sscanf(line.c_str(), "uploads %d interested %d peers %d min %d max %d", &record->uploads,
                     &record->interested, &record->peers, &record->min, &record->max) == 5;
}

// Milliseconds since a moment, for the phase times the test prints.
long MsSince(Clock::time_point start) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

TEST(ManagerScale, FiftyLeechersInNamespacesFinishFromOurSeedWithinItsBounds) {
  std::string why;
  if (!NetNamespaceRig::Available(&why)) GTEST_SKIP() << "network namespaces are refused here: " << why;
  if (!HaveLibtorrent()) GTEST_SKIP() << "python3-libtorrent is not installed";
  if (!QuorvaneTest::HaveTool("opentracker")) GTEST_SKIP() << "opentracker is not installed";

  // Namespace 0 holds the tracker and ours; each leecher has one of its own.
  auto phase = Clock::now();
  NetNamespaceRig rig(kLeechers + 1);
  ASSERT_TRUE(rig.Ready()) << rig.Error();
  const long namespacesMs = MsSince(phase);
  QuorvaneTest::TempDir dir;
  QuorvaneTest::Opentracker tracker(rig.Exec(0, {}), rig.Address(0), [&](uint16_t port) {
    QuorvaneTest::InNamespace inside(rig, 0);
    return inside.Entered() && Connects(rig.Address(0), port);
  });
  ASSERT_TRUE(tracker.Available());
  const auto files = QuorvaneTest::MakeSwarmFiles(dir, "game.bin", kFileSize, kPieceLength, tracker.AnnounceUrl(), 7);
  ASSERT_FALSE(files.torrent.empty());
  tracker.Allow(QuorvaneTest::InfoHashHex(files.torrent));
  ASSERT_TRUE(tracker.Restart());
  const std::string digest = QuorvaneTest::Sha1OfFile(files.dataPath);

  phase = Clock::now();
  // Under AddressSanitizer freed memory waits in a quarantine of up to 256 MiB before reuse, which
  // would be measured as ours: ours runs without it, so that its resident set follows its heap.
  std::vector<std::string> environment;
  if (kSanitized) {
    const char* given = std::getenv("ASAN_OPTIONS");
    environment.push_back(std::string("ASAN_OPTIONS=") + (given != nullptr ? std::string(given) + ":" : "") +
                          "quarantine_size_mb=0:thread_local_quarantine_size_kb=0");
  }
  SwarmProgram ours(rig.Exec(0, {std::string(QV_TEST_HELPER_DIR) + "/manager_seed", files.torrent, files.seedFolder}),
                    environment);
  const std::string pidLine = ours.WaitFor("pid ", 60s);
  ASSERT_FALSE(pidLine.empty()) << ours.Transcript();
  const long pid = std::atol(pidLine.c_str() + 4);
  ASSERT_FALSE(ours.WaitFor("seeding", 60s).empty()) << ours.Transcript();
  // What ours holds before any peer: the fixed part, which the sanitizers inflate.
  const long restingKiB = StatusKiB(pid, "VmRSS");
  ASSERT_GT(restingKiB, 0);
  const long seedMs = MsSince(phase);

  // The leechers are started one after another but held paused until all are up, then begin at
  // one moment: more of them want data from ours than it has upload slots, whatever the load.
  phase = Clock::now();
  const std::string go = dir / "go";
  for (int i = 1; i <= kLeechers; ++i) QuorvaneTest::RunCommand("mkdir -p '" + dir / ("leech-" + std::to_string(i)) + "'");
  const auto startLeecher = [&](int i) {
    return std::make_unique<SwarmProgram>(
        rig.Exec(i, {QuorvaneTest::SystemPython(), QuorvaneTest::SupportScript("swarm_peer.py"), "leech", files.torrent,
                     dir / ("leech-" + std::to_string(i)), "--listen", rig.Address(i), "--start-on", go, "--upload-limit",
                     std::to_string(kLeecherUploadLimit)}));
  };
  std::vector<std::unique_ptr<SwarmProgram>> leechers;
  for (int i = 1; i <= kLeechers; ++i) {
    leechers.push_back(startLeecher(i));
    ASSERT_TRUE(leechers.back()->Started());
  }
  for (int i = 0; i < kLeechers; ++i) {
    ASSERT_FALSE(leechers[i]->WaitFor("port ", 120s).empty()) << "leecher " << i + 1 << ":\n" << leechers[i]->Transcript();
  }
  const long leechersMs = MsSince(phase);
  QuorvaneTest::WriteWholeFile(go, "");

  phase = Clock::now();
  // Every program's output is taken as it comes, so that none blocks on a full pipe; the wait
  // ends as soon as the last leecher has the whole file.
  const auto deadline = Clock::now() + kSwarmDeadline;
  std::vector<bool> done(kLeechers, false);
  // A leecher unfinished says where it stands every 5 s. Now and then one of the reference peers
  // falls silent inside its library, whoever its peers are: it is started again once (resuming
  // from its folder) and the test says so, so that one hung reference peer does not fail ours.
  std::vector<size_t> heard(kLeechers, 0);
  std::vector<Clock::time_point> heardAt(kLeechers, Clock::now());
  std::vector<bool> restarted(kLeechers, false);
  int finished = 0;
  while (finished < kLeechers && Clock::now() < deadline) {
    for (int i = 0; i < kLeechers; ++i) {
      if (done[i]) continue;
      if (leechers[i]->Count("finished") > 0) {
        done[i] = true;
        ++finished;
        continue;
      }
      if (leechers[i]->Lines().size() != heard[i]) {
        heard[i] = leechers[i]->Lines().size();
        heardAt[i] = Clock::now();
      } else if (!restarted[i] && Clock::now() - heardAt[i] > 20s) {
        std::printf("leecher %d said nothing for 20 s; started again\n", i + 1);
        leechers[i]->Terminate();
        leechers[i] = startLeecher(i + 1);
        restarted[i] = true;
        heard[i] = 0;
        heardAt[i] = Clock::now();
      }
    }
    ours.Poll();
    if (finished < kLeechers) std::this_thread::sleep_for(50ms);
  }
  const long swarmMs = MsSince(phase);
  std::string unfinished;
  for (int i = 0; i < kLeechers; ++i) {
    if (done[i]) continue;
    unfinished += ' ';
    unfinished += std::to_string(i + 1);
  }
  if (finished < kLeechers) {
    // What ours said besides its records, its last records, and what the first unfinished leecher saw.
    std::string said, last;
    int shown = 0;
    for (auto line = ours.Lines().rbegin(); line != ours.Lines().rend(); ++line) {
      Record record;
      if (!ParseRecord(*line, &record)) said = *line + "\n" + said;
      else if (shown++ < 20) last = *line + "\n" + last;
    }
    const int first = static_cast<int>(std::find(done.begin(), done.end(), false) - done.begin());
    FAIL() << "leechers without the whole file:" << unfinished << "\nours:\n" << said << "...\n" << last
           << "leecher " << first + 1 << ":\n" << leechers[first]->Transcript().substr(0, 6000);
  }
  for (int i = 1; i <= kLeechers; ++i) {
    EXPECT_EQ(QuorvaneTest::Sha1OfFile(dir / ("leech-" + std::to_string(i)) + "/game.bin"), digest) << "leecher " << i;
  }

  // Memory as the kernel kept it for ours, read from outside before it is stopped.
  const long peakKiB = StatusKiB(pid, "VmHWM");
  phase = Clock::now();
  for (auto& leecher : leechers) leecher->Terminate();
  ASSERT_EQ(kill(static_cast<pid_t>(pid), SIGTERM), 0);
  const std::string peakLine = ours.WaitFor("peak ", 60s);
  ASSERT_FALSE(peakLine.empty()) << "ours stops when asked";
  leechers.clear();
  const long stopMs = MsSince(phase);

  // The unchoke set in every record ours published while the leechers fetched.
  int records = 0, crowded = 0, mostPeers = 0, mostUploads = 0, maxUploads = 0;
  for (const std::string& line : ours.Lines()) {
    Record record;
    if (!ParseRecord(line, &record)) continue;
    ++records;
    SCOPED_TRACE(line);
    ASSERT_GT(record.max, 0);
    ASSERT_GE(record.max, record.min);
    maxUploads = std::max(maxUploads, record.max);
    EXPECT_LE(record.uploads, record.max);
    // Enough interested peers: at least the minimum of them are served.
    if (record.interested >= record.min) {
      EXPECT_GE(record.uploads, record.min);
    }
    crowded += record.interested > record.max;
    mostPeers = std::max(mostPeers, record.peers);
    mostUploads = std::max(mostUploads, record.uploads);
  }
  ASSERT_GT(records, 0);
  EXPECT_GE(mostPeers, kLeechers / 2) << "most leechers came to ours";
  EXPECT_GE(mostUploads, 2);
  // More peers wanted data than ours may serve at once, so its choking was put to work.
  EXPECT_GT(crowded, 0) << "no record had more interested peers than upload slots";

  // 64 KiB for each peer ours held, and a piece in flight for each upload slot, above the fixed
  // part: 16 MiB without sanitizers; with them, what ours held at rest (their runtime's own), and
  // twice the rest, as their redzones and shadow about double the engine's many small blocks.
  long perPeersKiB = 64L * mostPeers + static_cast<long>(maxUploads) * (kPieceLength / 1024);
  if (kSanitized) perPeersKiB *= 2;
  const long boundKiB = (kSanitized ? restingKiB : 16 * 1024) + perPeersKiB;
  RecordProperty("peak_resident_kib", std::to_string(peakKiB));
  RecordProperty("bound_kib", std::to_string(boundKiB));
  std::printf("peak resident %ld KiB (at rest %ld), bound %ld KiB, %d peers at most, %d of %d records crowded\n",
              peakKiB, restingKiB, boundKiB, mostPeers, crowded, records);
  std::printf("namespaces %ld ms, seed up %ld ms, leechers up %ld ms, swarm %ld ms, stop %ld ms\n", namespacesMs, seedMs,
              leechersMs, swarmMs, stopMs);
  ASSERT_GT(peakKiB, 0);
  EXPECT_LE(peakKiB, boundKiB);
}

}  // namespace
