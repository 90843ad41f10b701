// The engine's port mapping as a home network meets it: a download run in the LAN namespace of a
// miniupnpd gateway, on a machine whose host name resolves only to a loopback address (the
// machine's own hosts file, no test help). The mapping must name the run's LAN address, a peer on
// the gateway's outside reaches the run through it, and a mapping left by a run killed outright is
// taken away by the next run.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/NetNamespace.h"
#include "support/SwarmRig.h"
#include "support/TempDir.h"
#include "support/UpnpGateway.h"
#include "support/Waits.h"

namespace {

using QuorvaneTest::ChildProcess;

constexpr uint32_t kPieceLength = 65536;
constexpr char kOutsideAddress[] = "45.77.0.8";
constexpr char kGatewayWanAddress[] = "45.77.0.7";

bool ReadUntil(ChildProcess& process, const std::string& wanted, std::chrono::seconds limit, std::string* seen) {
  const auto until = std::chrono::steady_clock::now() + limit;
  std::string line;
  while (std::chrono::steady_clock::now() < until) {
    if (!process.ReadLine(&line, 200)) {
      if (process.Wait(0) >= 0) return false;
      continue;
    }
    *seen += line + "\n";
    if (line == wanted) return true;
  }
  return false;
}

// A peer on the Internet side: a handshake for the download to the gateway's public address;
// "answered" when the run behind the mapping answered with the same download.
std::string HandshakeFromOutside(const QuorvaneTest::NetNamespaceRig& rig, int outside, const std::string& infoHash,
                                 int port) {
  const std::string script =
      "import socket,sys\n"
      "h=bytes.fromhex(sys.argv[1])\n"
      "try:\n"
      "  s=socket.create_connection((sys.argv[2],int(sys.argv[3])),timeout=float(sys.argv[4]))\n"
      "  s.sendall(b'\\x13BitTorrent protocol'+bytes(8)+h+b'-QT0001-000000000000')\n"
      "  d=b''\n"
      "  while len(d)<48:\n"
      "    c=s.recv(68)\n"
      "    if not c: break\n"
      "    d+=c\n"
      "  print('answered' if d[:20]==b'\\x13BitTorrent protocol' and d[28:48]==h else 'wrong answer')\n"
      "except OSError as e:\n"
      "  print('no connection:',e)\n";
  QuorvaneTest::TempDir scratch;
  QuorvaneTest::WriteWholeFile(scratch / "peer.py", script);
  return rig.Run(outside, "python3 " + (scratch / "peer.py") + " " + infoHash + " " + kGatewayWanAddress + " " +
                              std::to_string(port) + " " + std::to_string(10 * QuorvaneTest::kWaitFactor) + " 2>&1");
}

TEST(UpnpMappingRun, TheLinkAddressIsMappedAnOutsidePeerGetsThroughAndAKilledRunsMappingGoesNextTime) {
  std::string why;
  if (!QuorvaneTest::NetNamespaceRig::Available(&why)) GTEST_SKIP() << why;
  if (!QuorvaneTest::UpnpGateway::Installed()) GTEST_SKIP() << "miniupnpd or nft is not installed";
  QuorvaneTest::TempDir dir;
  // 0 the gateway, 1 this machine, 2 the Internet side (through the gateway's wan1 only).
  QuorvaneTest::NetNamespaceRig rig(3, false);
  ASSERT_TRUE(rig.Ready()) << rig.Error();
  QuorvaneTest::UpnpGateway gateway(rig, 0, dir.Path());
  ASSERT_TRUE(gateway.Ready()) << gateway.Error();
  int status = 0;
  std::string out = rig.Run(0, "sysctl -qw net.ipv4.ip_forward=1 && ip link set wan1 netns " + rig.Name(2) + " 2>&1",
                            &status);
  ASSERT_EQ(status, 0) << out;
  out = rig.Run(2, std::string("ip link set eth0 down && ip addr add ") + kOutsideAddress + "/24 dev wan1 && ip link set wan1 up 2>&1",
                &status);
  ASSERT_EQ(status, 0) << out;
  out = rig.Run(1, "ip route add 45.77.0.0/24 via " + rig.Address(0) + " 2>&1", &status);
  ASSERT_EQ(status, 0) << out;
  const auto leases = [&] { return QuorvaneTest::ReadWholeFile(dir / "miniupnpd-0.leases"); };

  constexpr size_t kSize = 4 * kPieceLength + 17;
  const auto files = QuorvaneTest::MakeSwarmFiles(dir, "game.bin", kSize, kPieceLength, "http://127.0.0.1:9/announce");
  ASSERT_FALSE(files.torrent.empty());
  const std::string program = std::string(QV_TEST_HELPER_DIR) + "/manager_download";
  const std::vector<std::string> seedArgs = {program, files.torrent, files.seedFolder, "--keep", "--upnp", "6881"};

  {
    ChildProcess first(rig.Exec(1, seedArgs));
    ASSERT_TRUE(first.Started());
    std::string lines;
    ASSERT_TRUE(ReadUntil(first, "upnp External port has been successfully mapped.", QuorvaneTest::Scaled(std::chrono::seconds(60)), &lines))
        << lines << gateway.Log();
    EXPECT_NE(leases().find("TCP:6881:" + rig.Address(1) + ":6881:"), std::string::npos) << leases();
    EXPECT_NE(leases().find(":Quorvane Downloader"), std::string::npos) << leases();
    EXPECT_EQ(HandshakeFromOutside(rig, 2, QuorvaneTest::InfoHashHex(files.torrent), 6881), "answered\n");
    ASSERT_EQ(kill(first.Pid(), SIGKILL), 0);
    EXPECT_EQ(first.Wait(10000 * QuorvaneTest::kWaitFactor), 128 + SIGKILL);
  }
  ASSERT_NE(leases().find("TCP:6881:"), std::string::npos) << "the killed run's mapping should still be there";

  std::vector<std::string> againArgs = seedArgs;
  againArgs.push_back("--until-mapped");
  ChildProcess again(rig.Exec(1, againArgs));
  ASSERT_TRUE(again.Started());
  std::string lines;
  ASSERT_TRUE(ReadUntil(again, "stopped", QuorvaneTest::Scaled(std::chrono::seconds(60)), &lines)) << lines;
  EXPECT_NE(lines.find("upnp Taking over the mapping an earlier run left."), std::string::npos) << lines;
  EXPECT_EQ(lines.find("Port-mapping already exists."), std::string::npos) << lines;
  EXPECT_EQ(again.Wait(30000 * QuorvaneTest::kWaitFactor), 0);
  EXPECT_EQ(leases().find("TCP:6881:"), std::string::npos) << leases();
}

}  // namespace
