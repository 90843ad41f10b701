// The port mapping against gateways of the test's own, for the answers a real one will not give
// on request. Each test runs inside a network namespace of its own.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <string>
#include <vector>

#include "Downloader/DownloadParams.h"
#include "Downloader/NetworkConfig.h"
#include "Downloader/UPnPRequest.h"
#include "Upnp/UPnPInterface.h"
#include "support/FakeUpnpGateway.h"
#include "support/NetNamespace.h"

namespace {

using Downloader::CNetworkConfig;
using QuorvaneTest::FakeUpnpGateway;

// Log hook shared by the tests: the user pointer must be the vector that was set as logUser,
// because the cast back from void is unchecked. The text is copied into a string, so it may be
// gone once the call returns.
void Collect(const char* text, void* user) { static_cast<std::vector<std::string>*>(user)->push_back(text); }

// Puts the test's thread into a network namespace of its own, then lets a test add gateways there
// and point a configuration at them. What SetUp changes outside the fixture is the discovery wait,
// which TearDown puts back.
class FakeGateway : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    // A skip returns from SetUp but TearDown still runs, so TearDown has to cope with null
    // pointers and an unchanged wait.
    if (!QuorvaneTest::NetNamespaceRig::Available(&why)) GTEST_SKIP() << why;
    rig = std::make_unique<QuorvaneTest::NetNamespaceRig>(1);
    ASSERT_TRUE(rig->Ready()) << rig->Error();
    // Entered before a gateway or a set-up opens a socket, so that both ends meet inside the
    // namespace.
    here = std::make_unique<QuorvaneTest::InNamespace>(*rig, 0);
    ASSERT_TRUE(here->Entered());
    // The exchange shortens the wait to 300 ms and hands back the old value in one step.
    savedWait = Downloader::UPnPInterface::discoveryWaitMs.exchange(300);
    config.logHook = Collect;
    config.logUser = &lines;
  }
  void TearDown() override {
    // The gateways go first, while the thread is still in their namespace; the rig itself lives
    // until the fixture is destroyed.
    gateways.clear();
    here.reset();
    // Zero means SetUp stopped before the exchange, so there is nothing to put back.
    if (savedWait != 0) Downloader::UPnPInterface::discoveryWaitMs = savedWait;
  }
  // The vector holds pointers, so a returned reference stays good when more gateways are added and
  // ends with gateways.clear().
  FakeUpnpGateway& AddGateway(const FakeUpnpGateway::Behaviour& behaviour = {}) {
    gateways.push_back(std::make_unique<FakeUpnpGateway>(Address(), behaviour));
    // EXPECT, not ASSERT: a fatal assertion needs a function that returns void.
    EXPECT_TRUE(gateways.back()->Ready());
    return *gateways.back();
  }
  std::string Address() const { return rig->Address(0); }

  std::unique_ptr<QuorvaneTest::NetNamespaceRig> rig;
  std::unique_ptr<QuorvaneTest::InNamespace> here;
  std::vector<std::unique_ptr<FakeUpnpGateway>> gateways;
  int32_t savedWait = 0;
  // Stays zero in these tests, so no Setup is told to give up.
  std::atomic<int32_t> noAbort{0};
  CNetworkConfig config;
  std::vector<std::string> lines;
};

TEST_F(FakeGateway, ADisabledMappingIsTakenOverAndWrittenBackAsItWas) {
  FakeUpnpGateway& gateway = AddGateway();
  // Every field differs from what our own mapping would hold, and the "0" in the middle marks it
  // disabled, so a field that is not written back shows.
  const FakeUpnpGateway::Mapping theirs{"10.77.0.9", "7777", "0", "Game console", "3600"};
  gateway.SetMapping("TCP:6881", theirs);
  ASSERT_TRUE(config.Setup(Address().c_str(), 6881, 10, noAbort));
  EXPECT_TRUE(config.device.portMapped);
  EXPECT_TRUE(config.device.existingMapping);
  EXPECT_FALSE(config.device.existingEnabled);
  const std::string ours = "AddPortMapping NewExternalPort=6881 NewProtocol=TCP NewInternalPort=6881 NewInternalClient=" +
                           Address() + " NewEnabled=1 NewPortMappingDescription=Quorvane Downloader NewLeaseDuration=0";
  const std::vector<std::string> actions = gateway.Actions();
  // Keeps the index size() - 2 below within the vector.
  ASSERT_GE(actions.size(), 3u);
  // The add is second to last: one more action follows it before Setup returns.
  EXPECT_EQ(actions[actions.size() - 2], ours);
  EXPECT_EQ(gateway.Mappings().at("TCP:6881").description, "Quorvane Downloader");

  lines.clear();
  config.RemovePortMapping();
  // There is no "Removing port" line here, unlike for a mapping of our own: the old entry is
  // written back over ours instead.
  EXPECT_EQ(lines, (std::vector<std::string>{"begin - UPnP_Shutdown", "end - UPnP_Shutdown", "Success!"}));
  const FakeUpnpGateway::Mapping back = gateway.Mappings().at("TCP:6881");
  EXPECT_EQ(back.client, theirs.client);
  EXPECT_EQ(back.internalPort, theirs.internalPort);
  EXPECT_EQ(back.enabled, "0");
  EXPECT_EQ(back.description, theirs.description);
  EXPECT_EQ(back.lease, theirs.lease);
}

// Setup returns true in all four cases, because its result does not tell whether a port was
// mapped. That is read from the device flags and the last log line.
TEST_F(FakeGateway, RefusalsAndOddGateways) {
  struct Case {
    const char* what;
    FakeUpnpGateway::Behaviour behaviour;
    const char* lastLine;
    bool found, mapped;
    const char* model;
  };
  // Each behaviour changes one field of the default, so a case's result comes from that field
  // alone.
  FakeUpnpGateway::Behaviour refuses;
  refuses.addError = 718;
  FakeUpnpGateway::Behaviour forgets;
  forgets.forgetAdds = true;
  FakeUpnpGateway::Behaviour down;
  down.connected = false;
  FakeUpnpGateway::Behaviour otherType;
  otherType.rootDeviceType = "urn:schemas-upnp-org:device:MediaServer:1";
  // The last case still maps: the services are found whatever the root device's type, but the
  // model name is taken from a gateway root, so it stays empty.
  const Case cases[] = {
      {"refuses the mapping", refuses, "Unable to successfully forward port.", true, false, "FakeGate"},
      {"accepts but does not keep it", forgets, "Unable to successfully forward port.", true, false, "FakeGate"},
      {"its connection is down", down, "No UPnP Device Found.", false, false, ""},
      {"its root device is of another type", otherType, "External port has been successfully mapped.", true, true, ""},
  };
  for (const Case& c : cases) {
    // The gateway of the case before must be gone, or it could answer the discovery in place of
    // this one.
    gateways.clear();
    AddGateway(c.behaviour);
    // A fresh configuration per case, so no flag or model name carries over.
    CNetworkConfig one;
    std::vector<std::string> said;
    one.logHook = Collect;
    one.logUser = &said;
    EXPECT_EQ(one.Setup(Address().c_str(), 6890, 10, noAbort), true) << c.what;
    ASSERT_FALSE(said.empty()) << c.what;
    EXPECT_EQ(said.back(), c.lastLine) << c.what;
    EXPECT_EQ(one.device.deviceFound.load(), c.found) << c.what;
    EXPECT_EQ(one.device.portMapped.load(), c.mapped) << c.what;
    EXPECT_STREQ(one.device.modelName, c.model) << c.what;
    said.clear();
    one.RemovePortMapping();
    // After a failed set-up the removal must be silent, which shows that it did not try to delete
    // anything. After a good one the gateway's table must be empty again.
    if (c.mapped) {
      EXPECT_EQ(said.back(), "Success!") << c.what;
      EXPECT_TRUE(gateways.back()->Mappings().empty()) << c.what;
    } else {
      EXPECT_TRUE(said.empty()) << c.what;
    }
  }
}

TEST_F(FakeGateway, TheFirstConnectedGatewayIsChosen) {
  FakeUpnpGateway::Behaviour down;
  down.connected = false;
  down.modelName = "Down";
  FakeUpnpGateway::Behaviour up;
  up.modelName = "Up";
  // The unconnected gateway is added first, so that taking simply the first one added would fail
  // the test.
  FakeUpnpGateway& first = AddGateway(down);
  FakeUpnpGateway& second = AddGateway(up);
  ASSERT_TRUE(config.Setup(Address().c_str(), 6891, 10, noAbort));
  EXPECT_STREQ(config.device.modelName, "Up");
  EXPECT_TRUE(first.Mappings().empty());
  EXPECT_EQ(second.Mappings().count("TCP:6891"), 1u);
  // Neither connected: none is taken.
  gateways.clear();
  AddGateway(down);
  AddGateway(down);
  CNetworkConfig none;
  ASSERT_TRUE(none.Setup(Address().c_str(), 6891, 10, noAbort));
  EXPECT_FALSE(none.device.deviceFound);
}

TEST_F(FakeGateway, AGatewayGoneByTheEndGivesAnErrorAndNothingElse) {
  AddGateway();
  ASSERT_TRUE(config.Setup(Address().c_str(), 6892, 10, noAbort));
  ASSERT_TRUE(config.device.portMapped);
  // The gateway disappears between the set-up and the removal, so the removal has nobody to answer
  // it.
  gateways.clear();
  lines.clear();
  config.RemovePortMapping();
  EXPECT_EQ(lines, (std::vector<std::string>{"Removing port 6892 from UPnP device", "begin - UPnP_Shutdown",
                                             "end - UPnP_Shutdown", "Error."}));
}

class Session : public Downloader::UPnPSessionLink {
 public:
  // Stops and joins the thread if a failed ASSERT leaves the test early, while the members it
  // works on still exist. After a normal stop this is a second one, with no thread left.
  ~Session() override { Downloader::RequestUPnP("", -1, this); }
};

TEST_F(FakeGateway, AStopDuringTheSetUpWaitsForTheThreadAndMapsNothing) {
  FakeUpnpGateway::Behaviour slow;
  // Each answer takes 200 ms, which widens the time in which a stop can fall between two requests.
  slow.answerDelayMs = 200;
  FakeUpnpGateway& gateway = AddGateway(slow);
  Downloader::DownloadParams& params = Downloader::GetDownloadParams();
  const int32_t savedBy = params.upnpBy;
  params.upnpBy = 10;
  // Stops at several moments: at once, during the discovery, while the description is fetched.
  for (int delayMs : {0, 150, 400}) {
    Session session;
    ASSERT_TRUE(Downloader::RequestUPnP(Address().c_str(), 6893, &session));
    // Against the 300 ms discovery wait, 150 falls inside it and 400 after it, where the slow
    // answers are due.
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    EXPECT_TRUE(Downloader::RequestUPnP("", -1, &session));
    // The null pointer shows the thread is joined, so the fields below can be read without a race.
    EXPECT_EQ(session.upnpThread, nullptr);
    EXPECT_EQ(session.upnpDone, 1);
    EXPECT_FALSE(session.networkConfig.device.portMapped) << delayMs;
  }
  // Looks at all three rounds at once, and would also catch a mapping that was added and then
  // taken away again, which portMapped would not show.
  for (const std::string& action : gateway.Actions()) EXPECT_EQ(action.find("AddPortMapping"), std::string::npos);
  params.upnpBy = savedBy;
}

}  // namespace
