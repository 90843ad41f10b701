/*
 * Checks how the machine identity is built, by replacing the system's network interfaces with a
 * made-up list. The fixture installs the fake source before each test and removes it afterwards; a
 * test fills the fake, then reads the address, the record or the identity back as hex. The
 * record's fields are compared with values fetched separately, and its digest with the output of
 * sha1sum. The last test uses no fixture, so it sees the real interfaces and compares the result
 * with what the system's own tools report.
 */
#include "Quorvane/Sys/MachineIdentity.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "Quorvane/Sys/System.h"
#include "support/HexText.h"
#include "support/Skips.h"
#include "support/TempDir.h"

namespace System = Quorvane::System;

namespace {

using QuorvaneTest::HexText;

// A failed call is recorded without stopping the test, and the text then comes from the
// zero-initialised struct, changed only by what the call wrote.
std::string Identity() {
  System::MachineIdentity identity{};
  EXPECT_TRUE(System::GetMachineIdentity(&identity));
  return HexText(identity.bytes, sizeof identity.bytes);
}

// A fixed set of interfaces and an optional default route.
struct FakeInterfaces {
  std::vector<System::NetworkInterface> interfaces;
  std::string route;
  bool listFails = false;

  // Copies at most capacity entries and returns how many were copied. A failure is -1, which keeps
  // it apart from an empty list, which gives 0.
  static int List(System::NetworkInterface* out, int capacity, void* context) {
    auto* self = static_cast<FakeInterfaces*>(context);
    if (self->listFails) return -1;
    int n = 0;
    for (const auto& entry : self->interfaces) {
      if (n == capacity) break;
      out[n++] = entry;
    }
    return n;
  }
  // Returns false for an empty route and leaves the name buffer untouched. Otherwise snprintf cuts
  // a long name to fit and ends it with a zero.
  static bool Route(char* name, size_t size, void* context) {
    auto* self = static_cast<FakeInterfaces*>(context);
    if (self->route.empty()) return false;
    std::snprintf(name, size, "%s", self->route.c_str());
    return true;
  }
};

System::NetworkInterface Interface(const char* name, std::vector<uint8_t> address, bool loopback = false) {
  System::NetworkInterface entry{};
  std::snprintf(entry.name, sizeof entry.name, "%s", name);
  // Six bytes are read whatever the vector's size, so callers must pass at least six.
  std::memcpy(entry.hardwareAddress, address.data(), 6);
  entry.loopback = loopback;
  return entry;
}

class MachineIdentityTest : public ::testing::Test {
 protected:
  // The source is installed by address and is shared by the whole process. TearDown resets it
  // while the fixture still exists, so that later tests do not reach a destroyed object.
  void SetUp() override { System::SetInterfaceSource(&source_); }
  void TearDown() override { System::SetInterfaceSource(nullptr); }

  std::string Address() {
    uint8_t address[6];
    System::GetPrimaryEthernetAddress(address);
    return HexText(address, 6);
  }

  FakeInterfaces fake_;
  // The context points at fake_ itself, so a test can change the interfaces or the route after
  // SetUp and the next call sees the change.
  System::InterfaceSource source_{&FakeInterfaces::List, &FakeInterfaces::Route, &fake_};
};

bool HostTableHasLocalhost() {
  return QuorvaneTest::ReadWholeFile("/etc/ethers").find("localhost") != std::string::npos;
}

}  // namespace

TEST_F(MachineIdentityTest, ChoosesThePrimaryInterface) {
  const auto lo = Interface("lo", {0, 0, 0, 0, 0, 0}, true);
  const auto eth0 = Interface("eth0", {0x02, 0xfc, 0, 0, 0, 1});
  const auto wlan0 = Interface("wlan0", {0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff});
  const auto tun0 = Interface("tun0", {0, 0, 0, 0, 0, 0});
  const auto fakeLoop = Interface("lo2", {1, 2, 3, 4, 5, 6}, true);
  struct Case {
    std::vector<System::NetworkInterface> interfaces;
    std::string route;
    std::string expected;
  } cases[] = {
      {{lo, eth0, wlan0}, "wlan0", "aabbccddeeff"},   // the default route's interface
      {{lo, eth0, wlan0}, "", "02fc00000001"},        // no default route: first non-loopback
      {{lo, tun0, wlan0}, "tun0", "aabbccddeeff"},    // route over an interface without an address
      {{fakeLoop, wlan0}, "", "aabbccddeeff"},        // loopback interfaces never count
      {{fakeLoop, wlan0}, "lo2", "010203040506"},     // unless the default route uses one
      {{lo, eth0}, "gone0", "02fc00000001"},          // the route names an interface not listed
  };
  for (const Case& c : cases) {
    fake_.interfaces = c.interfaces;
    fake_.route = c.route;
    EXPECT_EQ(Address(), c.expected) << "route " << c.route;
  }
}

TEST_F(MachineIdentityTest, WithoutAnyAddressTheIdentityChangesFromCallToCall) {
  // An entry for localhost could supply a fixed address, and the two calls below would then agree.
  if (HostTableHasLocalhost()) QV_SKIP_ON_THIS_MACHINE() << "the Ethernet host table names localhost";
  fake_.interfaces = {Interface("lo", {0, 0, 0, 0, 0, 0}, true)};
  EXPECT_NE(Address(), Address());
  EXPECT_NE(Identity(), Identity());
  // List now returns -1. A failed listing is expected to behave like one without a usable address.
  fake_.listFails = true;
  EXPECT_NE(Address(), Address());
}

TEST_F(MachineIdentityTest, RecordLayoutAndDigest) {
  fake_.interfaces = {Interface("eth0", {0x10, 0x20, 0x30, 0x40, 0x50, 0x60})};
  uint8_t record[System::kIdentityRecordSize];
  // The checks below fix the layout: host name in bytes 0 to 255, hardware address at 256 padded
  // with two zero bytes, processor data from 264, memory size at 280 and volume size at 288.
  System::BuildIdentityRecord(record);

  char host[256] = {};
  // Holding back one byte keeps the final zero in place, because gethostname may leave a shortened
  // name without a terminator.
  gethostname(host, sizeof host - 1);
  EXPECT_STREQ(reinterpret_cast<const char*>(record), host);
  // The digest covers the whole record, so stray bytes after the name would change the identity.
  for (size_t i = std::strlen(host); i < 256; ++i) ASSERT_EQ(record[i], 0) << i;
  EXPECT_EQ(HexText(record + 256, 8), "1020304050600000");
  System::CpuInfo cpu{};
  System::GetCpuInfo(&cpu);
  EXPECT_EQ(std::memcmp(record + 264, &cpu, sizeof cpu), 0);
  uint64_t memory = 0, volume = 0;
  std::memcpy(&memory, record + 280, 8);
  std::memcpy(&volume, record + 288, 8);
  EXPECT_EQ(memory, static_cast<uint64_t>(System::GetPhysicalMemory()));

  // The volume's size as stat(1) reports it: total blocks times the fundamental block size.
  std::istringstream sizes(QuorvaneTest::RunCommand("stat -f -c '%b %S' ."));
  unsigned long long blocks = 0, blockSize = 0;
  sizes >> blocks >> blockSize;
  EXPECT_EQ(volume, blocks * blockSize);
  EXPECT_EQ(volume, System::GetWorkingVolumeSize());

  // The identity is the first 16 bytes of the record's SHA-1, as sha1sum computes it.
  QuorvaneTest::TempDir dir;
  const std::string path = dir / "record";
  QuorvaneTest::WriteWholeFile(path, std::string(reinterpret_cast<const char*>(record), sizeof record));
  // sha1sum prints 40 hex digits and then the file name; only the digits are kept.
  const std::string digest = QuorvaneTest::RunCommand("sha1sum " + path).substr(0, 40);
  EXPECT_EQ(Identity(), digest.substr(0, 32));
  EXPECT_EQ(Identity(), Identity());
}

TEST_F(MachineIdentityTest, AnotherVolumeGivesAnotherIdentity) {
  fake_.interfaces = {Interface("eth0", {0x10, 0x20, 0x30, 0x40, 0x50, 0x60})};
  const std::string here = Identity();
  const uint64_t hereSize = System::GetWorkingVolumeSize();
  const std::filesystem::path original = std::filesystem::current_path();
  bool tried = false;
  for (const char* other : {"/dev/shm", "/proc", "/sys"}) {
    // A folder that cannot be entered is passed over, and so is one whose volume has the same size
    // as the starting one, since it could not show a difference.
    if (chdir(other) != 0) continue;
    if (System::GetWorkingVolumeSize() != hereSize) {
      EXPECT_NE(Identity(), here) << other;
      tried = true;
    }
    // Going back comes before the break, so the last check below runs in the starting folder on
    // either way out of the loop.
    std::filesystem::current_path(original);
    if (tried) break;
  }
  EXPECT_TRUE(tried) << "no volume of another size to move to";
  EXPECT_EQ(Identity(), here);
}

TEST(MachineIdentity, SystemInterfacesGiveTheDefaultRoutesAddress) {
  // In a line of the form "default via GATEWAY dev NAME" the fifth word is the interface name.
  const std::string device = QuorvaneTest::RunCommand("ip route show default 2>/dev/null | awk '{print $5; exit}'");
  if (device.size() < 2) QV_SKIP_ON_THIS_MACHINE() << "no default route";
  // The command's output ends in a newline, which is cut off here. That is also why fewer than two
  // characters above means no name was printed.
  std::string expected = QuorvaneTest::ReadWholeFile("/sys/class/net/" + device.substr(0, device.size() - 1) +
                                                     "/address");
  std::string compact;
  // Keeps the hex digits alone, so "02:fc:00:00:00:01" and its newline become "02fc00000001", the
  // form HexText is compared in.
  for (char c : expected) {
    if (std::isxdigit(static_cast<unsigned char>(c))) compact += c;
  }
  if (compact.size() != 12 || compact == "000000000000") QV_SKIP_ON_THIS_MACHINE() << "the route's interface has no address";
  uint8_t address[6];
  System::GetPrimaryEthernetAddress(address);
  EXPECT_EQ(HexText(address, 6), compact);
  EXPECT_EQ(Identity(), Identity());
}
