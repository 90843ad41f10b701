// The region and version-server table: names resolved through the core's resolver (replaced
// here by a fixed one), fallback and server blocks, drawing addresses per country, and the
// maker's addresses recognised from other threads while the main thread draws.
#include <gtest/gtest.h>
#include <arpa/inet.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Downloader/RegionServerTable.h"
#include "Quorvane/Sys/Log.h"
#include "Quorvane/Sys/Net.h"
#include "support/TempDir.h"

using namespace QuorvaneTest;
using namespace Downloader;

namespace {

constexpr uint32_t Address(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  return static_cast<uint32_t>(a) << 24 | static_cast<uint32_t>(b) << 16 | static_cast<uint32_t>(c) << 8 | d;
}

// Names the test knows; every other name does not resolve.
std::map<std::string, std::vector<uint32_t>> gNames;

bool Resolve(const char* host, uint32_t* addresses, int* count, void*) {
  const auto found = gNames.find(host);
  if (found == gNames.end()) return false;
  int n = 0;
  for (uint32_t address : found->second) {
    if (n == *count) break;
    addresses[n++] = htonl(address);
  }
  *count = n;
  return true;
}

class RegionServerTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    hooks_.resolve = &Resolve;
    Quorvane::Net::SetResolverHooks(&hooks_);
    // The main log goes to a folder of the test's own.
    Quorvane::Log::SetSlotOption(0, Quorvane::Log::kOptionDirectory, reinterpret_cast<intptr_t>(logFolder_.c_str()));
  }
  void TearDown() override {
    Quorvane::Net::SetResolverHooks(nullptr);
    Quorvane::Log::SetSlotOption(0, Quorvane::Log::kOptionDirectory, 0);
    gNames.clear();
  }

  // Draws until the table says none is left.
  static std::set<uint32_t> DrawAll(RegionServerTable& table, const char* country) {
    std::set<uint32_t> drawn;
    for (uint32_t address; (address = table.PickAddress(country)) != 0;) {
      EXPECT_TRUE(drawn.insert(address).second) << "handed out twice";
      if (drawn.size() > 1000) break;
    }
    return drawn;
  }

  std::string MainLog() const { return ReadWholeFile(logs_ / "Logs/Downloader.log"); }

  Quorvane::Net::ResolverHooks hooks_{};
  TempDir logs_;
  const std::string logFolder_ = logs_.Path() + "/";
};

}  // namespace

TEST_F(RegionServerTableTest, CountriesFindTheirRegions) {
  gNames = {{"us.version.quorvane.com", {Address(10, 1, 0, 1)}},
            {"eu.version.quorvane.com", {Address(10, 2, 0, 1)}},
            {"kr.version.quorvane.com", {Address(10, 3, 0, 1)}},
            {"cn.version.quorvane.com", {Address(10, 4, 0, 1)}},
            {"tw.version.quorvane.com", {Address(10, 5, 0, 1)}}};
  RegionServerTable table;
  table.Initialize();
  const std::pair<const char*, uint32_t> countries[] = {
      {"GB", Address(10, 2, 0, 1)}, {"FR", Address(10, 2, 0, 1)}, {"RU", Address(10, 2, 0, 1)},
      {"DE", Address(10, 2, 0, 1)}, {"ES", Address(10, 2, 0, 1)}, {"MX", Address(10, 1, 0, 1)},
      {"US", Address(10, 1, 0, 1)}, {"KR", Address(10, 3, 0, 1)}, {"CN", Address(10, 4, 0, 1)},
      {"TW", Address(10, 5, 0, 1)}, {"JP", 0},                     {"DR", 0},
      {"us", 0},
  };
  for (const auto& [country, expected] : countries) {
    table.ResetHandedOut();
    EXPECT_EQ(table.PickAddress(country), expected) << country;
  }
  EXPECT_TRUE(MainLog().empty());
}

TEST_F(RegionServerTableTest, EachAddressOnceUntilTheReset) {
  gNames = {{"us.version.quorvane.com", {Address(10, 1, 0, 1), Address(10, 1, 0, 2), Address(10, 1, 0, 3)}}};
  RegionServerTable table;
  table.Initialize();
  const std::set<uint32_t> expected = {Address(10, 1, 0, 1), Address(10, 1, 0, 2), Address(10, 1, 0, 3)};
  EXPECT_EQ(DrawAll(table, "US"), expected);
  EXPECT_EQ(table.PickAddress("MX"), 0u);  // the same region, all handed out
  table.ResetHandedOut();
  EXPECT_EQ(DrawAll(table, "MX"), expected);
  // Initialize runs once: a second call resolves nothing again.
  gNames.clear();
  table.Initialize();
  table.ResetHandedOut();
  EXPECT_EQ(DrawAll(table, "US"), expected);
}

TEST_F(RegionServerTableTest, UnresolvedHostsFallBackToTheirBlocks) {
  RegionServerTable table;  // nothing resolves
  table.Initialize();
  const std::set<uint32_t> america = DrawAll(table, "US");
  EXPECT_EQ(america.size(), 24u);  // three blocks of 8
  for (uint32_t address : america) EXPECT_EQ(address >> 8, Address(192, 0, 2, 0) >> 8);
  EXPECT_EQ(DrawAll(table, "TW").size(), 8u);
  EXPECT_EQ(DrawAll(table, "GB").size(), 16u);
  const std::string log = MainLog();
  EXPECT_NE(log.find("User's computer cannot find IP address for us.version.quorvane.com.  User's Internet "
                     "connection may not be working.\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("tw.version.quorvane.com"), std::string::npos);
}

TEST_F(RegionServerTableTest, TheMakersAddresses) {
  gNames = {{"eu.version.quorvane.com", {Address(10, 2, 0, 1)}}};
  RegionServerTable table;
  table.Initialize();
  struct Case {
    uint32_t address;
    bool server;
  };
  const Case cases[] = {
      {Address(10, 2, 0, 1), true},       // a resolved version server
      {Address(192, 0, 2, 8), true},      // an NA fallback block
      {Address(203, 0, 113, 0), true},    // the first DR block, 72 long
      {Address(203, 0, 113, 71), true},
      {Address(203, 0, 113, 72), false},
      {Address(203, 0, 113, 199), true},  // the end of the second DR block
      {Address(198, 51, 100, 183), true}, // CN group A
      {Address(198, 51, 100, 184), false},
      {Address(8, 8, 8, 8), false},
      {0, false},
  };
  for (const Case& c : cases) EXPECT_EQ(table.IsServerAddress(c.address), c.server) << std::hex << c.address;
  // The server blocks count for the draw once they are added; DR is never drawn from by country.
  EXPECT_EQ(DrawAll(table, "GB").size(), 1u + 5 * 8);
}

TEST_F(RegionServerTableTest, SettingsReplaceTheMakersNetwork) {
  RegionServerSettings settings;
  settings.hosts = {{"NA", "1", "localhost.test"}};
  settings.serverBlocks = {{"XX", "9", 127, 0, 0, 250, 20}};  // a block never leaves its /24
  settings.port = 8080;
  gNames = {{"localhost.test", {Address(127, 0, 0, 1)}}};
  RegionServerTable table(settings);
  table.Initialize();
  EXPECT_EQ(table.Port(), 8080);
  EXPECT_EQ(table.PickAddress("US"), Address(127, 0, 0, 1));
  EXPECT_TRUE(table.IsServerAddress(Address(127, 0, 0, 255)));
  EXPECT_FALSE(table.IsServerAddress(Address(127, 0, 1, 0)));
  EXPECT_FALSE(table.IsServerAddress(Address(192, 0, 2, 8)));  // no default blocks
  // A group set again is replaced, not extended.
  table.AddRange("NA", "1", 10, 0, 0, 1, 2);
  table.ResetHandedOut();
  EXPECT_EQ(DrawAll(table, "US"), (std::set<uint32_t>{Address(10, 0, 0, 1), Address(10, 0, 0, 2)}));
}

TEST_F(RegionServerTableTest, SessionThreadsAskWhileTheMainThreadDraws) {
  RegionServerTable table;
  table.Initialize();
  std::atomic<bool> stop{false};
  std::atomic<int> recognised{0};
  std::vector<std::thread> sessions;
  for (int i = 0; i < 4; ++i) {
    sessions.emplace_back([&, i] {
      while (!stop.load()) recognised += table.IsServerAddress(Address(198, 51, 100, static_cast<uint8_t>(i)));
    });
  }
  for (int round = 0; round < 200; ++round) {
    table.ResetHandedOut();
    EXPECT_FALSE(DrawAll(table, "CN").empty());
  }
  stop = true;
  for (auto& thread : sessions) thread.join();
  EXPECT_GT(recognised.load(), 0);
}

// The five names are looked up side by side: each lookup here answers only once all five have
// asked (or after ten seconds), so lookups in turn would each wait the ten seconds out. The table
// and the log still follow the regions' order.
TEST_F(RegionServerTableTest, TheNamesAreLookedUpSideBySide) {
  struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    int asking = 0;
    int most = 0;
  } gate;
  Quorvane::Net::ResolverHooks waiting{};
  waiting.context = &gate;
  waiting.resolve = [](const char* host, uint32_t* addresses, int* count, void* context) {
    auto& g = *static_cast<Gate*>(context);
    std::unique_lock<std::mutex> lock(g.mutex);
    g.most = std::max(g.most, ++g.asking);
    g.changed.notify_all();
    g.changed.wait_for(lock, std::chrono::seconds(10), [&] { return g.most == 5; });
    if (std::string(host) != "kr.version.quorvane.com") return false;
    addresses[0] = htonl(Address(10, 3, 0, 1));
    *count = 1;
    return true;
  };
  Quorvane::Net::SetResolverHooks(&waiting);
  RegionServerTable table;
  const auto started = std::chrono::steady_clock::now();
  table.Initialize();
  EXPECT_EQ(gate.most, 5);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  // A name that resolves takes no fallback blocks; the others do.
  EXPECT_EQ(DrawAll(table, "KR"), (std::set<uint32_t>{Address(10, 3, 0, 1)}));
  EXPECT_EQ(DrawAll(table, "TW").size(), 8u);
  const std::string log = MainLog();
  size_t at = 0;
  for (const char* host : {"us.", "eu.", "cn.", "tw."}) {
    const size_t found = log.find(std::string("find IP address for ") + host, at);
    ASSERT_NE(found, std::string::npos) << host << "\n" << log;
    at = found;
  }
  EXPECT_EQ(log.find("for kr."), std::string::npos) << log;
}
