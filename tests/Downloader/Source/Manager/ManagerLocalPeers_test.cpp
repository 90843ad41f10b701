// Two downloader programs, each in a network namespace of its own with its own mDNS daemon and
// no tracker: they find each other by local discovery alone, and the one that starts empty
// finishes byte for byte from the one that seeds. No hosts file names the other machine and the
// ordinary resolver knows nothing of ".local" names: the peer's address has to come from the
// mDNS daemon.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/MdnsResponder.h"
#include "support/NetNamespace.h"
#include "support/SwarmRig.h"
#include "support/TempDir.h"

namespace {

using QuorvaneTest::ChildProcess;

constexpr uint32_t kPieceLength = 65536;

// Reads lines until one starts with prefix or the time runs out; the lines so far in *seen.
bool ReadUntil(ChildProcess& process, const std::string& prefix, std::chrono::seconds limit, std::string* seen) {
  const auto until = std::chrono::steady_clock::now() + limit;
  std::string line;
  while (std::chrono::steady_clock::now() < until) {
    if (!process.ReadLine(&line, 200)) continue;
    *seen += line + "\n";
    if (line.rfind(prefix, 0) == 0) return true;
  }
  return false;
}

TEST(ManagerLocalPeers, TwoEnginesInTwoNamespacesShareAFileWithoutATracker) {
  std::string why;
  if (!QuorvaneTest::NetNamespaceRig::Available(&why)) GTEST_SKIP() << why;
  if (!QuorvaneTest::MdnsResponder::Installed()) GTEST_SKIP() << "dbus-daemon or avahi-daemon is not installed";
  QuorvaneTest::TempDir dir;
  QuorvaneTest::NetNamespaceRig rig(2, false);
  ASSERT_TRUE(rig.Ready()) << rig.Error();
  QuorvaneTest::MdnsResponder seedResponder(rig, 0, dir / "");
  ASSERT_TRUE(seedResponder.Ready()) << seedResponder.Error();
  QuorvaneTest::MdnsResponder leechResponder(rig, 1, dir / "");
  ASSERT_TRUE(leechResponder.Ready()) << leechResponder.Error();

  // The announce URL leads nowhere: neither side may use it.
  constexpr size_t kSize = 24 * kPieceLength + 321;
  const auto files = QuorvaneTest::MakeSwarmFiles(dir, "game.bin", kSize, kPieceLength, "http://127.0.0.1:9/announce");
  ASSERT_FALSE(files.torrent.empty());

  const std::string program = std::string(QV_TEST_HELPER_DIR) + "/manager_download";
  ChildProcess seed(rig.Exec(0, {program, files.torrent, files.seedFolder, "--local-only", "--keep"}),
                    seedResponder.Environment());
  ASSERT_TRUE(seed.Started());
  std::string seedLines;
  ASSERT_TRUE(ReadUntil(seed, "checked", std::chrono::seconds(60), &seedLines)) << seedLines;
  ASSERT_EQ(seedLines, "checked 0\n");

  ChildProcess leech(rig.Exec(1, {program, files.torrent, dir / "leech", "--local-only"}), leechResponder.Environment());
  ASSERT_TRUE(leech.Started());
  std::string leechLines;
  ASSERT_TRUE(ReadUntil(leech, "done", std::chrono::seconds(120), &leechLines)) << leechLines;
  EXPECT_EQ(leech.Wait(30000), 0) << leechLines;
  EXPECT_EQ(QuorvaneTest::Sha1OfFile(dir / "leech/game.bin"), QuorvaneTest::Sha1OfFile(files.dataPath));
}

}  // namespace
