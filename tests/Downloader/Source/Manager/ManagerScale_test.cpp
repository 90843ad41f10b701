// Fifty libtorrent leechers, each in a network namespace of its own, fetch one download from our
// manager as the only seed, through an opentracker: every leecher ends byte-identical, ours keeps
// its unchoke set within the running profile's bounds in every status record it publishes, and
// its resident high-water mark stays within 16 MiB, 64 KiB per peer and the pieces in flight.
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

#ifdef QV_SANITIZER_BUILD
constexpr bool kSanitized = true;  // the sanitizers' shadow memory and quarantine dwarf the engine's own
#else
constexpr bool kSanitized = false;
#endif

bool HaveLibtorrent() {
  int status = 1;
  QuorvaneTest::RunCommand(std::string(QuorvaneTest::SystemPython()) + " -c 'import libtorrent' 2>/dev/null", &status);
  return status == 0;
}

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

// VmHWM of a process in KiB, read from outside it; -1 when unreadable.
long PeakResidentKiB(long pid) {
  std::FILE* file = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
  if (file == nullptr) return -1;
  long peak = -1;
  char line[256];
  while (std::fgets(line, sizeof line, file) != nullptr) {
    if (std::strncmp(line, "VmHWM:", 6) == 0) peak = std::atol(line + 6);
  }
  std::fclose(file);
  return peak;
}

// One status record of ours: "uploads U interested I peers P min M max X".
struct Record {
  int uploads = -1, interested = -1, peers = -1, min = -1, max = -1;
};

bool ParseRecord(const std::string& line, Record* record) {
  return std::sscanf(line.c_str(), "uploads %d interested %d peers %d min %d max %d", &record->uploads,
                     &record->interested, &record->peers, &record->min, &record->max) == 5;
}

TEST(ManagerScale, FiftyLeechersInNamespacesFinishFromOurSeedWithinItsBounds) {
  std::string why;
  if (!NetNamespaceRig::Available(&why)) GTEST_SKIP() << "network namespaces are refused here: " << why;
  if (!HaveLibtorrent()) GTEST_SKIP() << "python3-libtorrent is not installed";
  if (!QuorvaneTest::HaveTool("opentracker")) GTEST_SKIP() << "opentracker is not installed";

  // Namespace 0 holds the tracker and ours; each leecher has one of its own.
  NetNamespaceRig rig(kLeechers + 1);
  ASSERT_TRUE(rig.Ready()) << rig.Error();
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

  SwarmProgram ours(rig.Exec(0, {std::string(QV_TEST_HELPER_DIR) + "/manager_seed", files.torrent, files.seedFolder}));
  const std::string pidLine = ours.WaitFor("pid ", 30s);
  ASSERT_FALSE(pidLine.empty()) << ours.Transcript();
  const long pid = std::atol(pidLine.c_str() + 4);
  ASSERT_FALSE(ours.WaitFor("seeding", 60s).empty()) << ours.Transcript();

  std::vector<std::unique_ptr<SwarmProgram>> leechers;
  for (int i = 1; i <= kLeechers; ++i) {
    const std::string folder = dir / ("leech-" + std::to_string(i));
    QuorvaneTest::RunCommand("mkdir -p '" + folder + "'");
    leechers.push_back(std::make_unique<SwarmProgram>(rig.Exec(
        i, {QuorvaneTest::SystemPython(), QuorvaneTest::SupportScript("swarm_peer.py"), "leech", files.torrent, folder,
            "--listen", rig.Address(i)})));
  }
  // Every program's output is taken as it comes, so that none blocks on a full pipe.
  const auto deadline = Clock::now() + 150s;
  int finished = 0;
  while (Clock::now() < deadline) {
    finished = 0;
    for (auto& leecher : leechers) finished += leecher->Count("finished") > 0;
    ours.Poll();
    if (finished == kLeechers) break;
    std::this_thread::sleep_for(100ms);
  }
  std::string unfinished;
  for (int i = 0; i < kLeechers; ++i) {
    if (leechers[i]->Count("finished") == 0) unfinished += " " + std::to_string(i + 1);
  }
  ASSERT_EQ(finished, kLeechers) << "leechers without the whole file:" << unfinished << "\nours:\n"
                                 << ours.Transcript().substr(0, 4000);
  for (int i = 1; i <= kLeechers; ++i) {
    EXPECT_EQ(QuorvaneTest::Sha1OfFile(dir / ("leech-" + std::to_string(i)) + "/game.bin"), digest) << "leecher " << i;
  }

  // Memory as the kernel kept it for ours, read from outside before it is stopped.
  const long peakKiB = PeakResidentKiB(pid);
  ASSERT_EQ(kill(static_cast<pid_t>(pid), SIGTERM), 0);
  const std::string peakLine = ours.WaitFor("peak ", 60s);
  ASSERT_FALSE(peakLine.empty()) << "ours stops when asked";
  leechers.clear();

  // The unchoke set in every record ours published while the leechers fetched.
  int records = 0, mostPeers = 0, mostUploads = 0, maxUploads = 0;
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
    mostPeers = std::max(mostPeers, record.peers);
    mostUploads = std::max(mostUploads, record.uploads);
  }
  ASSERT_GT(records, 0);
  EXPECT_GE(mostPeers, kLeechers / 2) << "most leechers came to ours";
  EXPECT_GE(mostUploads, 2);

  // 16 MiB, 64 KiB for each peer ours held, and a piece in flight for each upload slot.
  const long boundKiB = 16 * 1024 + 64L * mostPeers + static_cast<long>(maxUploads) * (kPieceLength / 1024);
  RecordProperty("peak_resident_kib", std::to_string(peakKiB));
  RecordProperty("bound_kib", std::to_string(boundKiB));
  std::printf("peak resident %ld KiB, bound %ld KiB, %d peers at most\n", peakKiB, boundKiB, mostPeers);
  ASSERT_GT(peakKiB, 0);
  if (!kSanitized) EXPECT_LE(peakKiB, boundKiB);
}

}  // namespace
