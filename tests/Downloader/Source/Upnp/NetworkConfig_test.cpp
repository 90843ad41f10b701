/*
 * Checks the port mapping from the bottom up: first the reading of a root description from XML
 * built in strings, then set-up and removal against miniupnpd, then the same work on a session's
 * own thread. The gateway runs in one network namespace, and a test enters another before it calls
 * Setup, since discovery has to cross the link between them. Outcomes are read from the device
 * fields, from the log lines caught by a hook, and from the gateway's lease file, which tells what
 * it really holds. The discovery wait and upnpBy outlive a test, so both are put back.
 */
#include "Downloader/NetworkConfig.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Downloader/DownloadParams.h"
#include "Downloader/UPnPRequest.h"
#include "Upnp/UPnPInterface.h"
#include "support/NetNamespace.h"
#include "support/TempDir.h"
#include "support/UpnpGateway.h"

namespace {

using Downloader::CNetworkConfig;
using Downloader::IGDDescription;
using Downloader::ParseRootDescription;
using Downloader::UPnPInterface;

// The hook takes a plain function and an untyped pointer, so the vector travels through logUser.
// It has to outlive the configuration's last log call.
void Collect(const char* text, void* user) { static_cast<std::vector<std::string>*>(user)->push_back(text); }

// One description and what the parser must make of it. The fields that come out the same in all
// cases are checked in the loop instead.
struct DescriptionCase {
  const char* what;
  std::string xml;
  // Null marks the case of the overlong name, whose expected value is computed in the loop.
  const char* modelName;
  const char* manufacturer;
  const char* controlUrl;
  const char* cifServiceType;
};

// Builds a gateway description with the usual nesting: the common interface service sits in an
// embedded device, the IP connection one level deeper. rootFields land directly in the root
// device, before the nested ones; embedded lands after them but still inside the root device. The
// nested model name "Embedded" is a trap for a parser that takes the identity from any depth.
std::string RootDescription(const std::string& rootType, const std::string& rootFields, const std::string& embedded) {
  return "<?xml version=\"1.0\"?><root xmlns=\"urn:schemas-upnp-org:device-1-0\"><URLBase>http://10.0.0.1:5000</URLBase>"
         "<device><deviceType>" + rootType + "</deviceType>" + rootFields +
         "<deviceList><device><deviceType>urn:schemas-upnp-org:device:WANDevice:1</deviceType>"
         "<modelName>Embedded</modelName><serviceList><service>"
         "<serviceType>urn:schemas-upnp-org:service:WANCommonInterfaceConfig:1</serviceType>"
         "<controlURL>/ctl/CmnIfCfg</controlURL><eventSubURL>/evt/CmnIfCfg</eventSubURL><SCPDURL>/WANCfg.xml</SCPDURL>"
         "</service></serviceList><deviceList><device>"
         "<deviceType>urn:schemas-upnp-org:device:WANConnectionDevice:1</deviceType><serviceList><service>"
         "<serviceType>urn:schemas-upnp-org:service:WANIPConnection:1</serviceType>"
         "<controlURL>/ctl/IPConn</controlURL><eventSubURL>/evt/IPConn</eventSubURL><SCPDURL>/WANIPCn.xml</SCPDURL>"
         "</service></serviceList></device></deviceList></device></deviceList>" +
         embedded + "</device></root>";
}

TEST(RootDescription, KeepsTheGatewaysIdentityAndItsServices) {
  const std::string gateway = "urn:schemas-upnp-org:device:InternetGatewayDevice:1";
  // The escaped ampersand must come out decoded, as "Works & Co".
  const std::string identity =
      "<manufacturer>Works &amp; Co</manufacturer><manufacturerURL>http://works.test/</manufacturerURL>"
      "<modelName>Gate</modelName><modelNumber>3</modelNumber><friendlyName>Home</friendlyName>";
  // 400 characters against the 255 that are kept, so the cut is certain to happen.
  const std::string longName(400, 'm');
  // Two rules are set against each other: services count at any depth, while the maker and model
  // count in the root device alone, and there only if its type is the gateway's. Hence the
  // MediaServer case has empty names but still the control URL /ctl/IPConn.
  const DescriptionCase cases[] = {
      {"a gateway", RootDescription(gateway, identity, ""), "Gate", "Works & Co", "/ctl/IPConn",
       "urn:schemas-upnp-org:service:WANCommonInterfaceConfig:1"},
      {"modelName only in an embedded device", RootDescription(gateway, "<manufacturer>W</manufacturer>", ""), "", "W",
       "/ctl/IPConn", "urn:schemas-upnp-org:service:WANCommonInterfaceConfig:1"},
      {"a root device of another type", RootDescription("urn:schemas-upnp-org:device:MediaServer:1", identity, ""), "",
       "", "/ctl/IPConn", "urn:schemas-upnp-org:service:WANCommonInterfaceConfig:1"},
      {"a long model name is cut at 255",
       RootDescription(gateway, "<modelName>" + longName + "</modelName>", ""), nullptr, "", "/ctl/IPConn",
       "urn:schemas-upnp-org:service:WANCommonInterfaceConfig:1"},
      {"a PPP connection after the IP one replaces it",
       RootDescription(gateway, identity,
                       "<serviceList><service><serviceType>urn:schemas-upnp-org:service:WANPPPConnection:1"
                       "</serviceType><controlURL>/ctl/PPP</controlURL></service></serviceList>"),
       "Gate", "Works & Co", "/ctl/PPP", "urn:schemas-upnp-org:service:WANCommonInterfaceConfig:1"},
  };
  for (const DescriptionCase& c : cases) {
    // Zeroed, so a field that the description does not fill compares as an empty string.
    IGDDescription d{};
    EXPECT_TRUE(ParseRootDescription(c.xml.data(), static_cast<int>(c.xml.size()), &d)) << c.what;
    if (c.modelName != nullptr) {
      EXPECT_STREQ(d.modelName, c.modelName) << c.what;
    } else {
      // The first 255 characters must survive unchanged, not just any text of that length.
      EXPECT_EQ(std::string(d.modelName), longName.substr(0, 255)) << c.what;
    }
    EXPECT_STREQ(d.manufacturer, c.manufacturer) << c.what;
    EXPECT_STREQ(d.controlUrl, c.controlUrl) << c.what;
    EXPECT_STREQ(d.cifServiceType, c.cifServiceType) << c.what;
    EXPECT_STREQ(d.cifControlUrl, "/ctl/CmnIfCfg") << c.what;
    EXPECT_STREQ(d.urlBase, "http://10.0.0.1:5000") << c.what;
    // Must be back at 0 after a document in which all elements are closed.
    EXPECT_EQ(d.level, 0) << c.what;
  }
  // Broken XML: false, and what came before the fault is kept, within bounds.
  const std::string broken = RootDescription(gateway, identity, "").substr(0, 400);
  IGDDescription d{};
  // The cut at 400 characters leaves the root element open, so the parser cannot reach a proper
  // end.
  EXPECT_FALSE(ParseRootDescription(broken.data(), static_cast<int>(broken.size()), &d));
}

// The gateway is miniupnpd in namespace 0; this machine is namespace 1, another host namespace 2.
class RealGateway : public ::testing::Test {
 protected:
  // The checks that skip come before anything is built, so a machine without the tools or rights
  // reports a skip and not a failure.
  void SetUp() override {
    std::string why;
    if (!QuorvaneTest::NetNamespaceRig::Available(&why)) GTEST_SKIP() << why;
    if (!QuorvaneTest::UpnpGateway::Installed()) GTEST_SKIP() << "miniupnpd or nft is not installed";
    rig = std::make_unique<QuorvaneTest::NetNamespaceRig>(3);
    ASSERT_TRUE(rig->Ready()) << rig->Error();
    // The gateway gets the temporary directory, where Leases() later finds its lease file.
    gateway = std::make_unique<QuorvaneTest::UpnpGateway>(*rig, 0, dir.Path());
    ASSERT_TRUE(gateway->Ready()) << gateway->Error();
    // Answers come within milliseconds on the rig's link; the full wait is for real networks.
    savedWait = UPnPInterface::discoveryWaitMs.exchange(1000);
  }
  void TearDown() override {
    // The gateway's log is printed for a failed test alone. The pointer is null when SetUp stopped
    // before creating it.
    if (HasFailure() && gateway != nullptr) std::fprintf(stderr, "miniupnpd:\n%s", gateway->Log().c_str());
    // Zero: SetUp never reached the exchange, so the wait is still the old one.
    if (savedWait != 0) UPnPInterface::discoveryWaitMs = savedWait;
  }
  // Reads the file anew at each call, so the same expression serves before and after a removal.
  std::string Leases() const { return QuorvaneTest::ReadWholeFile(dir / "miniupnpd-0.leases"); }

  // Members are destroyed in reverse order: the gateway goes first, while its namespace and its
  // directory still exist, then the rig, then the directory.
  QuorvaneTest::TempDir dir;
  std::unique_ptr<QuorvaneTest::NetNamespaceRig> rig;
  std::unique_ptr<QuorvaneTest::UpnpGateway> gateway;
  int32_t savedWait = 0;
  std::atomic<int32_t> noAbort{0};
};

TEST_F(RealGateway, MapsThePortWithTheDescriptionAndRemovesItAtTheEnd) {
  // Must stand before Setup, which would otherwise search the network of the test machine. It is
  // local, so the thread leaves the namespace when the test body ends, before TearDown.
  QuorvaneTest::InNamespace here(*rig, 1);
  ASSERT_TRUE(here.Entered());
  CNetworkConfig config;
  std::vector<std::string> lines;
  config.logHook = Collect;
  config.logUser = &lines;
  ASSERT_TRUE(config.Setup(rig->Address(1).c_str(), 6881, 10, noAbort));
  // 2 goes with a port that was mapped; the tests below expect 0 where nothing was.
  EXPECT_EQ(config.state, 2);
  EXPECT_TRUE(config.device.deviceFound);
  EXPECT_TRUE(config.device.portMapped);
  // The gateway starts with no mappings, so this one is new, and the removal below may delete it.
  EXPECT_FALSE(config.device.existingMapping);
  EXPECT_STREQ(config.device.modelName, "QvGate");
  EXPECT_STREQ(config.device.manufacturer, "Quorvane Test Works");
  EXPECT_STREQ(config.device.modelNumber, "7");
  EXPECT_STREQ(config.device.deviceUrl, "http://gateway.test/");
  EXPECT_STREQ(config.device.message, "Add UPnP Device port forward: 6881");
  // The whole list is compared, so an extra, missing or reordered line fails the test too.
  EXPECT_EQ(lines, (std::vector<std::string>{"Creating UPnP interface", "Getting UPnPDevice Information",
                                             "UPnP device Found:", "Manufacturer: Quorvane Test Works",
                                             "Model: QvGate", "Model Number: 7", "Device URL: http://gateway.test/",
                                             "Could not find port mappings on UPnP Device.",
                                             "Add UPnP Device port forward: 6881",
                                             "External port has been successfully mapped."}));
  // The gateway's own record of its mappings.
  EXPECT_NE(Leases().find("TCP:6881:10.77.0.2:6881:"), std::string::npos) << Leases();
  // The description ends up in the gateway's record, where a user can tell whose mapping it is.
  EXPECT_NE(Leases().find(":Quorvane Downloader"), std::string::npos) << Leases();

  lines.clear();
  config.RemovePortMapping();
  // The first line appears for a mapping that the set-up itself created; one that was found
  // enabled is left without it.
  EXPECT_EQ(lines, (std::vector<std::string>{"Removing port 6881 from UPnP device", "begin - UPnP_Shutdown",
                                             "end - UPnP_Shutdown", "Success!"}));
  EXPECT_EQ(Leases().find("TCP:6881:"), std::string::npos) << Leases();
}

TEST_F(RealGateway, AMappingHeldByAnotherHostIsLeftAsItWas) {
  {
    // The inner scope ends the stay in namespace 2 before the thread enters namespace 1, so the
    // two hosts act one after the other.
    QuorvaneTest::InNamespace other(*rig, 2);
    ASSERT_TRUE(other.Entered());
    UPnPInterface upnp;
    ASSERT_TRUE(upnp.AddMapping(rig->Address(2).c_str(), 6882, "tcp", "Other program", true, true, nullptr));
  }
  // Makes sure the other host's mapping is there; without it the set-up would simply create its
  // own and the test would prove nothing.
  ASSERT_NE(Leases().find("TCP:6882:10.77.0.3:6882:"), std::string::npos) << Leases();
  QuorvaneTest::InNamespace here(*rig, 1);
  CNetworkConfig config;
  std::vector<std::string> lines;
  config.logHook = Collect;
  config.logUser = &lines;
  ASSERT_TRUE(config.Setup(rig->Address(1).c_str(), 6882, 10, noAbort));
  EXPECT_TRUE(config.device.portMapped);
  EXPECT_TRUE(config.device.existingMapping);
  EXPECT_TRUE(config.device.existingEnabled);
  EXPECT_EQ(lines.back(), "Port-mapping already exists.");
  lines.clear();
  config.RemovePortMapping();
  // The removal still says "Success!", but has no "Removing port" line: it deleted nothing, as the
  // lease below confirms.
  EXPECT_EQ(lines, (std::vector<std::string>{"begin - UPnP_Shutdown", "end - UPnP_Shutdown", "Success!"}));
  EXPECT_NE(Leases().find("TCP:6882:10.77.0.3:6882:"), std::string::npos) << Leases();
  EXPECT_NE(Leases().find(":Other program"), std::string::npos) << Leases();
}

TEST_F(RealGateway, ARefusedMappingOrNoGatewayMapsNothingAndRemovesNothing) {
  struct Case {
    const char* what;
    // Index of the namespace in the fixture's rig; -1 stands for the rig without a gateway.
    int where;
    int32_t port;
    const char* lastLine;
    bool found;
    const char* reason;  // the line before the last, which says why; null for none
  } cases[] = {
      {"the gateway refuses the port", 1, 7000, "Unable to successfully forward port.", true,
       "UPnP: mapping port 7000 to 10.77.0.2:7000 failed: the gateway answered 606 Action not authorized"},
      {"no gateway on the link", -1, 7001, "No UPnP Device Found.", false, nullptr},
  };
  // A network with no gateway: a rig of its own.
  QuorvaneTest::NetNamespaceRig empty(1);
  ASSERT_TRUE(empty.Ready()) << empty.Error();
  for (const Case& c : cases) {
    // The same loop body runs on either network: where = 1 enters this machine's namespace beside
    // the gateway, -1 enters the single namespace of the empty rig.
    QuorvaneTest::InNamespace here(c.where >= 0 ? *rig : empty, c.where >= 0 ? c.where : 0);
    ASSERT_TRUE(here.Entered()) << c.what;
    CNetworkConfig config;
    std::vector<std::string> lines;
    config.logHook = Collect;
    config.logUser = &lines;
    // Not aborted: the set-up itself still succeeds.
    EXPECT_TRUE(config.Setup("10.77.0.2", c.port, 10, noAbort)) << c.what;
    EXPECT_EQ(lines.back(), c.lastLine) << c.what;
    if (c.reason != nullptr) {
      // Guards the index size() - 2, and ends the test before the vector is read out of range.
      ASSERT_GE(lines.size(), 2u);
      EXPECT_EQ(lines[lines.size() - 2], c.reason) << c.what;
    }
    // Tells the two failures apart: a gateway that refuses was still found, while an empty link
    // leaves this false.
    EXPECT_EQ(config.device.deviceFound.load(), c.found) << c.what;
    EXPECT_FALSE(config.device.portMapped) << c.what;
    EXPECT_EQ(config.state, 0) << c.what;
    lines.clear();
    // With nothing mapped the removal returns without a word, so a caller may call it after any
    // set-up.
    config.RemovePortMapping();
    EXPECT_TRUE(lines.empty()) << c.what;
    // Aborted before it starts: false, and no device is asked.
    std::atomic<int32_t> abort{1};
    CNetworkConfig aborted;
    EXPECT_FALSE(aborted.Setup("10.77.0.2", c.port, 10, abort)) << c.what;
    EXPECT_FALSE(aborted.device.portMapped) << c.what;
  }
  // The gateway's own record must agree that the refused port was never opened.
  EXPECT_EQ(Leases().find("TCP:7000:"), std::string::npos) << Leases();
}

// A session as the engine sees it: its thread maps the port; the stop joins the thread.
class Session : public Downloader::UPnPSessionLink {
 public:
  // The hook is set in the constructor, before RequestUPnP can start the thread that logs through
  // it.
  Session() {
    networkConfig.logHook = Collect;
    networkConfig.logUser = &lines;
  }
  // Joins the thread before the vectors below are destroyed, since the thread still writes to them
  // through the hook.
  ~Session() override { Downloader::RequestUPnP("", -1, this); }
  // Lines meant for the session itself come here, apart from those of the configuration: with
  // upnpBy 0 the notice that the option is disabled is the one line expected.
  void OnLog(const char* text) override { sessionLines.push_back(text); }
  std::vector<std::string> lines;
  std::vector<std::string> sessionLines;
};

TEST_F(RealGateway, TheSessionsThreadMapsAndTheStopJoinsIt) {
  // A new thread starts in the namespace of the thread that creates it, so the session's thread
  // finds the gateway too.
  QuorvaneTest::InNamespace here(*rig, 1);
  Downloader::DownloadParams& params = Downloader::GetDownloadParams();
  const int32_t savedBy = params.upnpBy;
  // upnpBy decides how far it gets: 10 maps the port, 1 starts the thread but maps nothing, 0
  // starts no thread at all.
  struct Case {
    int32_t upnpBy;
    bool started, mapped;
    int32_t state;
  } cases[] = {{10, true, true, 2}, {1, true, false, 0}, {0, false, false, 0}};
  for (const Case& c : cases) {
    params.upnpBy = c.upnpBy;
    // Made anew for each case and destroyed at the end of the round, so no thread reaches into the
    // next one.
    Session session;
    EXPECT_EQ(Downloader::RequestUPnP(rig->Address(1).c_str(), 6883, &session), c.started) << c.upnpBy;
    EXPECT_EQ(session.upnpThread != nullptr, c.started);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Waits for the thread to finish by itself, because a stop that came too early would leave the
    // port unmapped and fail the first case. A case that starts no thread skips the wait; the 20 s
    // bound keeps a hang from blocking the run.
    while (c.started && session.upnpDone == 0 && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The stop must also return true when no thread was ever started, as in the last case.
    EXPECT_TRUE(Downloader::RequestUPnP("", -1, &session));
    EXPECT_EQ(session.upnpThread, nullptr);
    EXPECT_TRUE(session.stopRequested);
    // The stop joins the thread but does not undo its work: in the first case the port is still
    // mapped here, and the removal below has to delete it.
    EXPECT_EQ(session.networkConfig.device.portMapped.load(), c.mapped) << c.upnpBy;
    EXPECT_EQ(session.networkConfig.state, c.state) << c.upnpBy;
    // Without a start the mode keeps the 10 that a fresh configuration holds, so the last case
    // expects 10 and not 0.
    EXPECT_EQ(session.networkConfig.mode, c.started ? c.upnpBy : 10);
    if (c.upnpBy == 0) {
      EXPECT_EQ(session.sessionLines, (std::vector<std::string>{"UPnP option is disabled."}));
    }
    session.networkConfig.RemovePortMapping();
    EXPECT_EQ(Leases().find("TCP:6883:"), std::string::npos) << c.upnpBy << "\n" << Leases();
  }
  // A stop without a session is refused with false.
  EXPECT_FALSE(Downloader::RequestUPnP("", -1, nullptr));
  params.upnpBy = savedBy;
}

}  // namespace
