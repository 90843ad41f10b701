// The usage report: its text from the run's figures, and one report that reaches a telemetry
// server under the program's own name, after which the telemetry settings are as they were.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "Downloader/ReportParameter.h"
#include "Quorvane/Telemetry/Tracker.h"
#include "support/HttpTestServer.h"

namespace {

using Downloader::CReportParameter;

// The text is copied into a std::string before the temporary that BuildText returns is destroyed
// at the end of the statement, so callers can search the result freely.
std::string Text(const CReportParameter& report) { return report.BuildText().c_str(); }

// The request target with every %XX decoded.
std::string Decoded(const std::string& target) {
  std::string out;
  for (size_t i = 0; i < target.size(); ++i) {
    // Both hex digits must lie inside the target, so an escape cut off at the very end is copied
    // as it stands.
    if (target[i] == '%' && i + 2 < target.size()) {
      // The two characters after the percent sign are read in base 16: "%2C" gives 0x2C, a comma.
      // Characters that are not hex digits would make std::stoi throw and fail the test.
      out += static_cast<char>(std::stoi(target.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += target[i];
    }
  }
  return out;
}

TEST(UsageReport, TheTextOfAFreshRun) {
  CReportParameter report;
  report.infoHashText = "00112233445566778899AABBCCDDEEFF00112233";
  // The two -1 figures mark values not yet known, while plain counters start at 0. The pause
  // fields are absent altogether, not written as 0.
  EXPECT_EQ(Text(report),
            "bg,0,bj,0,nbj,0,bn,-1,upnp,-1,dev,,dn,0,dnp2p,0,dnd,0,dnb,0,dni,0,up,0,upi,0,upb,0,bad,0,td,0,ts,0"
            ",ti,00112233445566778899AABBCCDDEEFF00112233");
}

TEST(UsageReport, EveryFigureInItsPlace) {
  CReportParameter report;
  report.background = 1;
  report.bonjourFound = 1;
  report.localPeerMax = 3;
  report.behindNat = 1;
  report.upnp = 2;
  // The cut counts bytes, not characters: the 20th byte is \xC3, the first half of a two-byte
  // character, so the text ends in a lone %C3. The space becomes %20, while the slash, dot,
  // underscore and hyphen stay.
  report.device = "Gate way/Model_9.x-\xC3\xA9 and some more text";  // 30+ bytes: the first 20, escaped
  report.downloaded = 1000;
  // No field holds the dnd figure; it is the difference 1000 - 600 = 400.
  report.p2pDownloaded = 600;
  report.localDownloaded = 50;
  report.fastDownloaded = 7;
  // This value does not fit in 32 bits, so it shows that the byte counts are carried and printed
  // in 64.
  report.uploaded = 5000000000ull;
  report.fastUploaded = 8;
  report.localUploaded = 9;
  report.UpdatePauseRange(500);
  report.UpdatePauseRange(400);
  report.UpdatePauseRange(600);
  // With secondTime still 0, td is the whole run, 160 - 100 = 60, and ts stays 0.
  report.startTime = 100;
  report.endTime = 160;
  report.infoHashText = "AB";
  EXPECT_EQ(Text(report),
            "bg,1,bj,1,nbj,3,bn,1,upnp,2,dev,Gate%20way/Model_9.x-%C3,dn,1000,dnp2p,600,dnd,400,dnb,50,dni,7,"
            "up,5000000000,upi,8,upb,9,mnsp,400,mxsp,600,bad,0,td,60,ts,0,ti,AB");
  // A second time splits the run in two: td becomes 150 - 100 = 50 and ts becomes 160 - 150 = 10.
  report.secondTime = 150;
  EXPECT_NE(Text(report).find(",td,50,ts,10,ti,AB"), std::string::npos);
  // The bad figure packs two values: the count in the upper bits, 2 * 65536 = 131072, and one bit
  // for each non-zero flag, 2 + 8 = 10 for places 1 and 3. The 5 in place 1 still sets a single
  // bit.
  report.badCount = 2;
  report.badFlags[1] = 5;
  report.badFlags[3] = 1;
  EXPECT_NE(Text(report).find(",bad,131082,"), std::string::npos);
}

TEST(UsageReport, PauseRange) {
  CReportParameter one;
  // The first pause sets only the minimum, so a single sample leaves the maximum at 0, and both
  // fields are still printed.
  one.UpdatePauseRange(500);
  EXPECT_EQ(one.pauseMin, 500);
  EXPECT_EQ(one.pauseMax, 0);
  EXPECT_NE(Text(one).find("mnsp,500,mxsp,0,"), std::string::npos);
  CReportParameter none;
  EXPECT_EQ(Text(none).find("mnsp"), std::string::npos);
  EXPECT_EQ(Text(none).find("mxsp"), std::string::npos);
}

TEST(UsageReport, ResetKeepsBackgroundDeviceAndHash) {
  CReportParameter report;
  // SetProgram is what turns the report on; Reset must keep that, or later reports of the same
  // program would not be sent.
  report.SetProgram("QDNM", "1234", "enUS");
  report.background = 1;
  report.device = "box";
  report.infoHashText = "CD";
  report.downloaded = 5;
  // Set to 0 so that the -1 expected below can come only from Reset.
  report.behindNat = 0;
  report.upnp = 2;
  report.pauseMin = 3;
  report.startTime = 9;
  report.bonjourFound = 1;
  report.Reset();
  EXPECT_EQ(report.background, 1);
  EXPECT_EQ(std::string(report.device.c_str()), "box");
  EXPECT_EQ(std::string(report.infoHashText.c_str()), "CD");
  EXPECT_EQ(report.enabled, 1);
  EXPECT_EQ(report.downloaded, 0u);
  EXPECT_EQ(report.behindNat, -1);
  EXPECT_EQ(report.upnp, -1);
  EXPECT_EQ(report.pauseMin, CReportParameter::kNoPause);
  EXPECT_EQ(report.startTime, 0u);
  EXPECT_EQ(report.bonjourFound, 0);
}

// The Tracker settings are static and shared by the whole process, so they are reset both before
// and after each test. Both regions lead to the same loopback server but under different host
// names, which lets the Host header tell which region was chosen.
class UsageReportSend : public ::testing::Test {
 protected:
  void SetUp() override {
    Tracker::Reset();
    server_.ServeBody("/announce", "d8:intervali1800ee");
    Tracker::SetAnnounceHost(Tracker::Region::UnitedStates, "127.0.0.1");
    Tracker::SetAnnounceHost(Tracker::Region::Europe, "localhost");
    Tracker::SetAnnouncePort(server_.Port());
    Tracker::SetAppName("Launcher");
    Tracker::SetAppVersion("7.0");
    Tracker::SetLanguage("deDE");
  }
  void TearDown() override { Tracker::Reset(); }
  QuorvaneTest::HttpTestServer server_;
};

TEST_F(UsageReportSend, OneReportUnderTheProgramsNameThenTheSettingsComeBack) {
  // The figures and times are complete from the start, so the missing program is the only thing
  // that holds back the first Send.
  CReportParameter report;
  report.downloaded = 1000;
  report.p2pDownloaded = 600;
  report.infoHashText = "AB";
  report.startTime = 10;
  report.endTime = 12;
  report.Send();  // not enabled: nothing
  EXPECT_TRUE(server_.Requests().empty());

  report.SetProgram("QDNM", "4321", "enUS");
  report.startTime = 0;
  report.Send();  // no start time: nothing
  EXPECT_TRUE(server_.Requests().empty());

  report.startTime = 10;
  report.Send();
  auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 2u);  // started and stopped announces
  const std::string started = Decoded(requests[0].target);
  // The report goes to the region of its own locale (the United States host), in "stats".
  EXPECT_EQ(requests[0].Header("Host").substr(0, 9), "127.0.0.1");
  EXPECT_NE(started.find("app=QDNM,ver=4321,lang=enUS,msg=bg,0,"), std::string::npos) << started;
  EXPECT_NE(started.find(",dn,1000,dnp2p,600,dnd,400,"), std::string::npos) << started;
  EXPECT_NE(started.find(",td,2,ts,0,ti,AB"), std::string::npos) << started;

  // The tracker's own settings are back, and its language chose its region again.
  EXPECT_EQ(std::string(Tracker::GetAppName().c_str()), "Launcher");
  EXPECT_EQ(std::string(Tracker::GetAppVersion().c_str()), "7.0");
  EXPECT_EQ(std::string(Tracker::GetLanguage().c_str()), "deDE");
  // An ordinary stage report, sent after the usage report, shows that the restored settings are
  // really used and not just returned by the getters. It adds two requests, at places 2 and 3.
  Tracker::ReportStage(1, 0, 0);
  requests = server_.Requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[2].Header("Host").substr(0, 9), "localhost");
  EXPECT_NE(Decoded(requests[2].target).find("app=Launcher,ver=7.0,lang=deDE,"), std::string::npos) << requests[2].target;
}

}  // namespace
