// Install telemetry against the HTTP test server: the announce pair of each report, every field
// of the query (escaped), the region chosen by the language, and the settings for hosts and port.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "Quorvane/Sys/MachineIdentity.h"
#include "Quorvane/Telemetry/Tracker.h"
#include "support/HttpTestServer.h"

using namespace QuorvaneTest;
using namespace std::chrono_literals;

namespace {

// Query fields in order, values unescaped.
std::vector<std::pair<std::string, std::string>> QueryFields(const std::string& query) {
  // Turns each %XX back into one byte: "%2C" gives the substring "2C", which std::stoi reads in
  // base 16 as a comma. Digits that are not hex would make std::stoi throw or stop early, so this
  // expects well-formed escapes.
  auto unescape = [](const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
      // Both hex digits must still lie inside the text; a percent sign too near the end is copied
      // as it stands.
      if (text[i] == '%' && i + 2 < text.size()) {
        out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
        // Skips the two digits; the loop's own increment then passes the percent sign.
        i += 2;
      } else {
        out += text[i];
      }
    }
    return out;
  };
  std::vector<std::pair<std::string, std::string>> fields;
  size_t start = 0;
  // Running up to and including query.size() keeps empty fields: "a=1&" gives two fields and an
  // empty query gives one, so a stray separator shows up in the field counts.
  while (start <= query.size()) {
    size_t end = query.find('&', start);
    if (end == std::string::npos) end = query.size();
    const std::string field = query.substr(start, end - start);
    const size_t equals = field.find('=');
    // Splits at the first equals sign only, and before unescaping, so an escaped separator stays
    // inside its value. Without an equals sign the whole field becomes the name, with an empty
    // value.
    fields.emplace_back(field.substr(0, equals), equals == std::string::npos ? "" : unescape(field.substr(equals + 1)));
    start = end + 1;
  }
  return fields;
}

// Lookup by name loses the order, and a repeated name keeps only its last value; tests that care
// about order or exact count use QueryFields.
std::map<std::string, std::string> QueryMap(const HttpTestServerRequest& request) {
  std::map<std::string, std::string> map;
  for (const auto& [name, value] : QueryFields(request.Query())) map[name] = value;
  return map;
}

// Tracker is driven through static calls, so its settings outlive a single test. The fixture
// resets them on both sides and points two regions at its own server, which is already constructed
// when SetUp asks for its port.
class TrackerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Tracker::Reset();
    server.ServeBody("/announce", "d8:intervali1800ee");
    // Two hosts that both reach the test server, told apart by the Host header.
    Tracker::SetAnnounceHost(Tracker::Region::UnitedStates, "127.0.0.1");
    Tracker::SetAnnounceHost(Tracker::Region::Europe, "localhost");
    Tracker::SetAnnouncePort(server.Port());
    Tracker::SetAppName("Installer");
    Tracker::SetAppVersion("3.1.0");
  }
  void TearDown() override { Tracker::Reset(); }

  // A missing request gives a readable placeholder instead of an out-of-range access, while a
  // request without stats gives an empty string. With two announces to a report, even indexes are
  // the started ones.
  std::string Stats(size_t request) {
    auto log = server.Requests();
    return request < log.size() ? QueryMap(log[request])["stats"] : "<no request>";
  }

  HttpTestServer server;
};

TEST_F(TrackerTest, ReportIsAStartedAndAStoppedAnnounceWithEveryField) {
  Tracker::SetLanguage("enUS");
  Tracker::ReportStage(2, 1, 5);
  auto log = server.Requests();
  // Must stop the test on failure, because both log entries are indexed below.
  ASSERT_EQ(log.size(), 2u);

  Quorvane::System::MachineIdentity identity{};
  Quorvane::System::GetMachineIdentity(&identity);
  char peerId[21];
  // Ten bytes become twenty hex digits. Each call also writes a terminator, which the next call
  // overwrites; the last one lands in peerId[20].
  for (int i = 0; i < 10; ++i) std::snprintf(peerId + 2 * i, 3, "%02X", identity.bytes[i]);

  const auto started = QueryFields(log[0].Query());
  const std::vector<std::string> startedNames = {"info_hash", "peer_id", "key",  "port",  "uploaded",
                                                 "downloaded", "left",   "event", "stats"};
  ASSERT_EQ(started.size(), startedNames.size()) << log[0].target;
  for (size_t i = 0; i < started.size(); ++i) EXPECT_EQ(started[i].first, startedNames[i]);
  EXPECT_EQ(log[0].method, "GET");
  EXPECT_EQ(log[0].target.substr(0, 10), "/announce?");
  // Letters only, so the product identifier goes unchanged.
  EXPECT_NE(log[0].target.find("info_hash=QVINSKORRATHREALMERS&"), std::string::npos);
  EXPECT_EQ(started[1].second, peerId);
  ASSERT_EQ(started[2].second.size(), 8u);
  // The accepted range ends at 8, so a 9 in the key fails.
  for (char c : started[2].second) EXPECT_TRUE(c >= '0' && c <= '8') << c;
  EXPECT_EQ(started[3].second, "4732");
  EXPECT_EQ(started[4].second, "0");
  EXPECT_EQ(started[5].second, "0");
  EXPECT_EQ(started[6].second, "1");
  EXPECT_EQ(started[7].second, "started");
  EXPECT_EQ(started[8].second, "app=Installer,ver=3.1.0,lang=enUS,stg=2,sta=1,err=5");

  const auto stopped = QueryMap(log[1]);
  // The nine started fields without stats.
  EXPECT_EQ(stopped.size(), 8u);
  EXPECT_EQ(stopped.count("stats"), 0u);
  EXPECT_EQ(stopped.at("downloaded"), "1");
  EXPECT_EQ(stopped.at("left"), "0");
  EXPECT_EQ(stopped.at("event"), "stopped");
  EXPECT_EQ(stopped.at("peer_id"), peerId);
  EXPECT_EQ(stopped.at("key"), started[2].second);

  // The peer id and the key stay for later reports; no err field for error 0.
  Tracker::ReportStage(0, 0, 0);
  EXPECT_EQ(Stats(2), "app=Installer,ver=3.1.0,lang=enUS,stg=0,sta=0");
  EXPECT_EQ(QueryMap(server.Requests()[2])["key"], started[2].second);
}

TEST_F(TrackerTest, MessagesRideEscapedSoTheyCannotBreakTheQuery) {
  Tracker::SetLanguage("frFR");
  // Holds the characters that would split or end a query if sent raw (ampersand, equals, hash,
  // percent), along with spaces, a comma and two-byte UTF-8 letters.
  const std::string message = "disk full, retry & wait=5 100% \xC3\xA9t\xC3\xA9 #1";
  Tracker::ReportMessage(message.c_str());
  ASSERT_EQ(server.RequestCount(), 2u);
  const auto request = server.Requests()[0];
  // A raw ampersand in the message would raise this count above nine.
  EXPECT_EQ(QueryFields(request.Query()).size(), 9u) << request.target;
  EXPECT_EQ(Stats(0), "app=Installer,ver=3.1.0,lang=frFR,msg=" + message);
  // Only the kept characters and escapes stand in the stats value.
  const std::string raw = request.target.substr(request.target.find("&stats=") + 7);
  // The stats field comes last, so raw runs to the end of the target and any unescaped separator
  // in it is found here.
  EXPECT_EQ(raw.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ_.-/%"),
            std::string::npos)
      << raw;
}

TEST_F(TrackerTest, TheFirstLanguageWithARegionChoosesTheEndpoint) {
  Tracker::SetLanguage("ptBR");  // no region: reporting stays off
  Tracker::ReportStage(1, 0, 0);
  EXPECT_EQ(server.RequestCount(), 0u);

  // Case is ignored when matching the region, but the stats carry the language exactly as it was
  // given.
  Tracker::SetLanguage("ENus");  // any case
  Tracker::ReportStage(1, 0, 0);
  Tracker::SetLanguage("deDE");  // Europe, but the United States endpoint stays
  Tracker::ReportStage(1, 1, 0);
  auto log = server.Requests();
  ASSERT_EQ(log.size(), 4u);
  const std::string usHost = "127.0.0.1:" + std::to_string(server.Port());
  for (const auto& request : log) EXPECT_EQ(request.Header("Host"), usHost);
  EXPECT_EQ(Stats(0), "app=Installer,ver=3.1.0,lang=ENus,stg=1,sta=0");
  EXPECT_EQ(Stats(2), "app=Installer,ver=3.1.0,lang=deDE,stg=1,sta=1");

  // Reset drops the chosen endpoint, so the next language can pick Europe. The server keeps its
  // log, so the new report starts at index 4.
  Tracker::Reset();
  Tracker::SetAnnounceHost(Tracker::Region::Europe, "localhost");
  Tracker::SetAnnouncePort(server.Port());
  Tracker::SetLanguage("ruRU");
  Tracker::ReportMessage("eu");
  ASSERT_EQ(server.RequestCount(), 6u);
  EXPECT_EQ(server.Requests()[4].Header("Host"), "localhost:" + std::to_string(server.Port()));
}

TEST_F(TrackerTest, DisableStopsEveryReportAndFailuresAreIgnored) {
  HttpTestServerRoute failing;
  failing.status = 404;
  server.Serve("/announce", failing);
  Tracker::SetLanguage("koKR");
  // Set after the language, yet the report must still reach this host.
  Tracker::SetAnnounceHost(Tracker::Region::Korea, "127.0.0.1");
  Tracker::ReportMessage("refused");
  EXPECT_EQ(server.RequestCount(), 2u);  // a failed started announce does not stop the stopped one

  Tracker::Disable();
  Tracker::ReportMessage("after disable");
  Tracker::ReportStage(3, 3, 3);
  EXPECT_EQ(server.RequestCount(), 2u);
}

TEST_F(TrackerTest, AReportThatTheServerKeepsWaitingEndsAtItsTimeLimit) {
  const struct {
    const char* name;
    HttpFault fault;
  } cases[] = {
      {"answers nothing", HttpFault::Silent},
      // A byte a second never lets an idle time-out fire.
      {"trickles a byte a second", HttpFault::SlowTrickle},
  };
  const auto limit = std::chrono::milliseconds(Tracker::kReportTimeLimitMs);
  Tracker::SetLanguage("enUS");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.ClearRequests();
    HttpTestServerRoute route;
    // At one byte a second, 600 bytes would take ten minutes to arrive.
    route.body = std::string(600, 'x');
    route.fault = c.fault;
    route.trickleDelayMs = 1000;
    server.Serve("/announce", route);
    const auto start = std::chrono::steady_clock::now();
    Tracker::ReportMessage("stalled");
    const auto took = std::chrono::steady_clock::now() - start;
    // One limit for the whole report, not for each announce.
    EXPECT_GE(took, limit - 500ms);
    // The lower bound catches a report that gives up early, the upper one a report that outlives
    // its limit.
    EXPECT_LT(took, limit + 2s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    EXPECT_EQ(Stats(0), "app=Installer,ver=3.1.0,lang=enUS,msg=stalled");
  }
  // The time limit is per report: a sound server gets both announces of the next one.
  server.ClearRequests();
  server.ServeBody("/announce", "d8:intervali1800ee");
  Tracker::ReportStage(4, 0, 0);
  ASSERT_EQ(server.RequestCount(), 2u);
  EXPECT_EQ(QueryMap(server.Requests()[1])["event"], "stopped");
}

TEST_F(TrackerTest, TextsAreCutTo1023Characters) {
  // The temporary string dies with this statement, so the name expected in the later report
  // requires Tracker to have kept its own copy.
  Tracker::SetAppName(std::string(2000, 'n').c_str());
  Tracker::SetLanguage("zhTW");
  Tracker::SetAnnounceHost(Tracker::Region::Taiwan, "127.0.0.1");
  Tracker::ReportMessage(std::string(3000, 'm').c_str());
  // Name and message are each cut on their own; the limit does not apply to the joined stats text.
  EXPECT_EQ(Stats(0), "app=" + std::string(1023, 'n') + ",ver=3.1.0,lang=zhTW,msg=" + std::string(1023, 'm'));
}

TEST(TrackerUrlEscape, KeepsOnlyTheSafeCharacters) {
  const struct {
    // A std::string with an explicit length can carry the zero byte, which would end a plain C
    // string.
    std::string in;
    const char* out;
  } cases[] = {{"QVINSKORRATHREALMERS", "QVINSKORRATHREALMERS"},
               {"a-b_c.d/e", "a-b_c.d/e"},
               {"a b&c=d,e%", "a%20b%26c%3Dd%2Ce%25"},
               {std::string("\x00\xff~", 3), "%00%FF%7E"},
               {"", ""}};
  // Passing the size lets the zero byte come out as %00; the 0xFF byte must give two digits, with
  // no sign extension.
  for (const auto& c : cases) EXPECT_EQ(Tracker::UrlEscape(c.in.data(), c.in.size()), c.out) << c.in;
}

}  // namespace
