#include "Downloader/LocalDiscovery.h"

#include <arpa/inet.h>
#include <sys/resource.h>
#include <sys/select.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/ChildProcess.h"
#include "support/FakeDnsService.h"
#include "support/MdnsResponder.h"
#include "support/NetNamespace.h"
#include "support/Skips.h"
#include "support/TempDir.h"

namespace {

using Downloader::DnsServiceCalls;
using Downloader::DnsServiceCallsAvailable;
using Downloader::FullServiceName;
using Downloader::LoadDnsServiceCalls;
using Downloader::LocalDiscovery;
using Downloader::ReplaceAll;
using QuorvaneTest::FakeDnsService;

struct Report {
  std::string name, host;
  int32_t port;
  bool added;
  bool operator==(const Report&) const = default;
};

void Record(const char* name, const char* host, int32_t port, bool added, void* user) {
  static_cast<std::vector<Report>*>(user)->push_back({name, host, port, added});
}

// A discovery object on the fake, registered as "QVDN7-aa" and browsing, with its reports kept.
class FakeDiscovery : public ::testing::Test {
 protected:
  void SetUp() override {
    discovery.peerHandler = Record;
    discovery.handlerUser = &reports;
  }
  void Start() {
    ASSERT_TRUE(discovery.Register("QVDN7-aa", "_qvdn._tcp", 6881));
    ASSERT_TRUE(discovery.Browse("_qvdn._tcp"));
  }
  // Polls until nothing is queued on any live reference.
  void Drain() {
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(discovery.ProcessEvents());
  }

  FakeDnsService fake;
  LocalDiscovery discovery;
  std::vector<Report> reports;
};

TEST(LocalDiscoveryNames, ReplaceAllAndFullNames) {
  struct Case {
    const char *text, *pattern, *replacement, *expected;
  } cases[] = {
      {"a b c", " ", "\\032", "a\\032b\\032c"}, {"aaa", "a", "aa", "aaaaaa"}, {"abc", "", "x", "abc"},
      {"", " ", "x", ""},                       {"xyx", "x", "", "y"},
  };
  for (const Case& c : cases) EXPECT_EQ(ReplaceAll(c.text, c.pattern, c.replacement), c.expected) << c.text;
  EXPECT_EQ(FullServiceName("QVDN1-ab (2)", "_qvdn._tcp.", "local."), "QVDN1-ab\\032(2)._qvdn._tcp.local.");
}

TEST_F(FakeDiscovery, RegistersOnceWithTheGivenNameTypeAndPort) {
  Start();
  EXPECT_TRUE(discovery.IsRegistered());
  const FakeDnsService::Ref* ref = fake.Live(FakeDnsService::kRegister);
  ASSERT_NE(ref, nullptr);
  EXPECT_EQ(ref->name, "QVDN7-aa");
  EXPECT_EQ(ref->type, "_qvdn._tcp");
  EXPECT_EQ(ref->domain, "");
  EXPECT_EQ(ntohs(ref->portNetworkOrder), 6881);
  EXPECT_FALSE(discovery.Register("other", "_qvdn._tcp", 1));
  EXPECT_EQ(fake.LiveCount(), 2);
  EXPECT_EQ(fake.Live(FakeDnsService::kRegister)->name, "QVDN7-aa");
}

TEST_F(FakeDiscovery, RefusedRegistrationOrBrowseLeavesNothing) {
  fake.registerError = kDNSServiceErr_NameConflict;
  EXPECT_FALSE(discovery.Register("QVDN7-aa", "_qvdn._tcp", 6881));
  EXPECT_FALSE(discovery.IsRegistered());
  fake.registerError = kDNSServiceErr_NoError;
  fake.registerLeavesNull = true;
  EXPECT_FALSE(discovery.Register("QVDN7-aa", "_qvdn._tcp", 6881));
  EXPECT_FALSE(discovery.IsRegistered());
  fake.browseError = kDNSServiceErr_Unknown;
  EXPECT_FALSE(discovery.Browse("_qvdn._tcp"));
  EXPECT_EQ(fake.LiveCount(), 0);
  // With no reference at all, polling does nothing and succeeds.
  EXPECT_TRUE(discovery.ProcessEvents());
  EXPECT_TRUE(reports.empty());
}

TEST_F(FakeDiscovery, FoundServicesAreResolvedOneAtATimeInKeyOrder) {
  Start();
  fake.BrowseReply(true, "QVDN7-cc");
  fake.BrowseReply(true, "QVDN7-bb");
  // First call: the first add is processed, a resolve starts for the first key ("bb" is not in yet).
  ASSERT_TRUE(discovery.ProcessEvents());
  ASSERT_EQ(fake.resolvesStarted, (std::vector<std::string>{"QVDN7-cc|_qvdn._tcp.|local."}));
  ASSERT_TRUE(discovery.ProcessEvents());  // the second add; a resolve is running, none starts
  EXPECT_EQ(fake.resolvesStarted.size(), 1u);
  EXPECT_TRUE(discovery.ProcessEvents());  // nothing ready
  EXPECT_TRUE(reports.empty());
  fake.ResolveReply("QVDN7-cc._qvdn._tcp.local.", "peer-c.local.", 7001);
  ASSERT_TRUE(discovery.ProcessEvents());
  // The reply was reported, and the resolve of the next service started in the same call.
  EXPECT_EQ(reports, (std::vector<Report>{{"QVDN7-cc", "peer-c.local.", 7001, true}}));
  EXPECT_EQ(fake.resolvesStarted.back(), "QVDN7-bb|_qvdn._tcp.|local.");
  // The earlier resolve reference was let go before the new one was made.
  EXPECT_EQ(fake.deallocated, (std::vector<FakeDnsService::Kind>{FakeDnsService::kResolve}));
  fake.ResolveReply("QVDN7-bb._qvdn._tcp.local.", "peer-b.local.", 7002);
  Drain();
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[1], (Report{"QVDN7-bb", "peer-b.local.", 7002, true}));
  EXPECT_EQ(fake.resolvesStarted.size(), 2u);  // each resolved once
  // A later reply on the open resolve (the host moved) is reported again.
  fake.ResolveReply("QVDN7-bb._qvdn._tcp.local.", "peer-b2.local.", 7003);
  Drain();
  EXPECT_EQ(reports.back(), (Report{"QVDN7-bb", "peer-b2.local.", 7003, true}));
  // Removal hands over what the last resolve said.
  fake.BrowseReply(false, "QVDN7-bb");
  Drain();
  EXPECT_EQ(reports.back(), (Report{"QVDN7-bb", "peer-b2.local.", 7003, false}));
  EXPECT_EQ(discovery.Services().size(), 1u);
}

TEST_F(FakeDiscovery, OwnServiceIsHiddenOnlyOnceConfirmed) {
  Start();
  // Before the confirmation the own service is reported like any other.
  fake.BrowseReply(true, "QVDN7-aa");
  Drain();
  fake.ResolveReply("QVDN7-aa._qvdn._tcp.local.", "me.local.", 6881);
  Drain();
  ASSERT_EQ(reports.size(), 1u);
  // The system renamed it on a conflict; the name it reports is the one that counts.
  fake.ConfirmRegistration("QVDN7-aa (2)");
  Drain();
  EXPECT_EQ(discovery.OwnFullName(), "QVDN7-aa\\032(2)._qvdn._tcp.local.");
  fake.BrowseReply(true, "QVDN7-aa (2)");
  Drain();
  fake.ResolveReply("QVDN7-aa\\032(2)._qvdn._tcp.local.", "me.local.", 6881);
  Drain();
  fake.BrowseReply(false, "QVDN7-aa (2)");
  Drain();
  EXPECT_EQ(reports.size(), 1u);
  // It entered the map under the escaped key, the one its resolve reply named, and left it.
  EXPECT_EQ(discovery.Services().count("QVDN7-aa\\032(2)._qvdn._tcp.local."), 0u);
  EXPECT_EQ(discovery.Services().size(), 1u);
}

TEST_F(FakeDiscovery, RefusedConfirmationKeepsTheOwnNameEmpty) {
  Start();
  fake.ConfirmRegistration("QVDN7-aa", kDNSServiceErr_NameConflict);
  Drain();
  EXPECT_EQ(discovery.OwnFullName(), "");
  EXPECT_TRUE(discovery.IsRegistered());
}

TEST_F(FakeDiscovery, RemovingAnUnknownServiceReportsAnEmptyOne) {
  Start();
  fake.BrowseReply(false, "QVDN7-zz");
  fake.BrowseReply(true, "QVDN7-yy", "_qvdn._tcp.", "local.", kDNSServiceErr_Unknown);  // an error reply: ignored
  Drain();
  EXPECT_EQ(reports, (std::vector<Report>{{"", "", 0, false}}));
  EXPECT_TRUE(discovery.Services().empty());
}

TEST_F(FakeDiscovery, FailedResolvesAreNotRetriedUntilTheServiceComesBack) {
  Start();
  fake.refuseResolveOf = {"QVDN7-bb"};
  fake.BrowseReply(true, "QVDN7-bb");
  fake.BrowseReply(true, "QVDN7-cc");
  fake.BrowseReply(true, "QVDN7-dd");
  ASSERT_TRUE(discovery.ProcessEvents());
  ASSERT_TRUE(discovery.ProcessEvents());
  ASSERT_TRUE(discovery.ProcessEvents());
  // "bb" could not start; "cc" was tried in the same call and runs.
  EXPECT_EQ(fake.resolvesStarted,
            (std::vector<std::string>{"QVDN7-bb|_qvdn._tcp.|local.", "QVDN7-cc|_qvdn._tcp.|local."}));
  EXPECT_TRUE(discovery.Services().at("QVDN7-bb._qvdn._tcp.local.").resolveFailed);
  // An error reply: nothing reported, and "cc" is not resolved again; "dd" goes next.
  fake.ResolveReply("QVDN7-cc._qvdn._tcp.local.", "", 0, kDNSServiceErr_Unknown);
  Drain();
  EXPECT_TRUE(reports.empty());
  EXPECT_EQ(fake.resolvesStarted.back(), "QVDN7-dd|_qvdn._tcp.|local.");
  fake.ResolveReply("QVDN7-dd._qvdn._tcp.local.", "peer-d.local.", 7004);
  Drain();
  EXPECT_EQ(fake.resolvesStarted.size(), 3u);
  // "bb" appears again: both marks clear and it is resolved.
  fake.refuseResolveOf.clear();
  fake.BrowseReply(true, "QVDN7-bb");
  Drain();
  EXPECT_EQ(fake.resolvesStarted.back(), "QVDN7-bb|_qvdn._tcp.|local.");
  EXPECT_EQ(reports, (std::vector<Report>{{"QVDN7-dd", "peer-d.local.", 7004, true}}));
}

// A busy engine holds many peer sockets, so the client library's descriptors can lie beyond what
// an fd_set holds; they are polled all the same.
// With the daemon's address lookup, a resolved peer is reported by the address the daemon gives
// for its host; a reply that is no IPv4 address is passed over; with no answer at all the host
// name goes out after the wait, and the next service is resolved only then.
TEST_F(FakeDiscovery, ResolvedHostsAreReportedByTheAddressTheDaemonGives) {
  fake.AnswerAddressQueries();
  Start();
  ASSERT_TRUE(fake.BrowseReply(true, "QVDN7-bb", "_qvdn._tcp.", "local."));
  ASSERT_TRUE(fake.BrowseReply(true, "QVDN7-cc", "_qvdn._tcp.", "local."));
  Drain();
  ASSERT_TRUE(fake.ResolveReply("QVDN7-bb._qvdn._tcp.local.", "hostb.local.", 6882));
  Drain();
  EXPECT_EQ(fake.queriesStarted, (std::vector<std::string>{"hostb.local."}));
  EXPECT_TRUE(reports.empty());
  EXPECT_EQ(fake.resolvesStarted.size(), 1u) << "one question out at a time";
  ASSERT_TRUE(fake.AddressReply(std::string(16, '\x01'), kDNSServiceType_AAAA));
  ASSERT_TRUE(fake.AddressReply("\x0a\x4d\x00"));
  ASSERT_TRUE(fake.AddressReply(std::string("\x0a\x4d\x00\x03", 4)));
  Drain();
  EXPECT_EQ(reports, (std::vector<Report>{{"QVDN7-bb", "10.77.0.3", 6882, true}}));
  ASSERT_EQ(fake.resolvesStarted.size(), 2u);

  ASSERT_TRUE(fake.ResolveReply("QVDN7-cc._qvdn._tcp.local.", "hostc.local.", 6883));
  Drain();
  EXPECT_EQ(reports.size(), 1u);
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(LocalDiscovery::kAddressWaitMs + 2000);
  while (reports.size() < 2 && std::chrono::steady_clock::now() < until) {
    ASSERT_TRUE(discovery.ProcessEvents());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[1], (Report{"QVDN7-cc", "hostc.local.", 6883, true}));
}

TEST_F(FakeDiscovery, DescriptorsBeyondAnFdSetArePolled) {
  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  if (limit.rlim_max < 2 * FD_SETSIZE) QV_SKIP_ON_THIS_MACHINE() << "the descriptor limit is too low";
  const rlimit saved = limit;
  limit.rlim_cur = 2 * FD_SETSIZE;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
  fake.lowestDescriptor = FD_SETSIZE + 10;
  Start();
  ASSERT_GE(fake.Live(FakeDnsService::kBrowse)->fds[0], FD_SETSIZE);
  fake.BrowseReply(true, "QVDN7-bb");
  Drain();
  fake.ResolveReply("QVDN7-bb._qvdn._tcp.local.", "peer-b.local.", 7002);
  Drain();
  EXPECT_EQ(reports, (std::vector<Report>{{"QVDN7-bb", "peer-b.local.", 7002, true}}));
  discovery.DeallocateAll();
  setrlimit(RLIMIT_NOFILE, &saved);
}

TEST_F(FakeDiscovery, ProcessingErrorKeepsTheStateForTheNextCall) {
  Start();
  fake.BrowseReply(true, "QVDN7-bb");
  fake.processError = kDNSServiceErr_Unknown;
  EXPECT_FALSE(discovery.ProcessEvents());
  EXPECT_TRUE(fake.resolvesStarted.empty());
  fake.processError = kDNSServiceErr_NoError;
  EXPECT_TRUE(discovery.ProcessEvents());
  EXPECT_EQ(fake.resolvesStarted.size(), 1u);
}

TEST_F(FakeDiscovery, BrowseAgainKeepsTheServicesAndEndingLetsEveryReferenceGo) {
  Start();
  fake.BrowseReply(true, "QVDN7-bb");
  Drain();
  ASSERT_TRUE(discovery.Browse("_qvdn._tcp"));
  EXPECT_EQ(discovery.Services().size(), 1u);
  EXPECT_EQ(fake.deallocated, (std::vector<FakeDnsService::Kind>{FakeDnsService::kBrowse}));
  fake.deallocated.clear();
  discovery.DeallocateAll();
  EXPECT_EQ(fake.deallocated, (std::vector<FakeDnsService::Kind>{FakeDnsService::kRegister, FakeDnsService::kBrowse,
                                                                 FakeDnsService::kResolve}));
  EXPECT_EQ(fake.LiveCount(), 0);
  discovery.DeallocateAll();  // nothing left to let go
  EXPECT_EQ(fake.deallocated.size(), 3u);
}

// The client library is taken from its file at first use. A file that is missing, or a library
// without the calls, leaves discovery unavailable with the reason: every request fails at once
// and polling does no harm. The system's own library loads.
TEST(LocalDiscoveryLibrary, AMissingOrForeignLibraryLeavesDiscoveryUnavailable) {
  struct Case {
    const char* file;
    bool available;
    const char* reason;
  };
  for (const Case& c : {Case{"libqv-missing-dns-sd.so.1", false, "cannot be loaded: libqv-missing-dns-sd.so.1"},
                        Case{"/nonexistent/libdns_sd.so.1", false, "cannot be loaded: /nonexistent/libdns_sd.so.1"},
                        Case{"libz.so.1", false, "libz.so.1 lacks DNSServiceRegister"},
                        Case{"libdns_sd.so.1", true, ""}}) {
    SCOPED_TRACE(c.file);
    Quorvane::STL::String error;
    const DnsServiceCalls calls = LoadDnsServiceCalls(c.file, &error);
    EXPECT_EQ(DnsServiceCallsAvailable(calls), c.available);
    EXPECT_NE(std::string(error.c_str()).find(c.reason), std::string::npos) << error.c_str();
    if (c.available) continue;
    LocalDiscovery discovery(&calls);
    EXPECT_FALSE(discovery.Available());
    EXPECT_FALSE(discovery.Register("QVDN1-00", "_qvdn._tcp", 6881));
    EXPECT_FALSE(discovery.Browse("_qvdn._tcp"));
    EXPECT_TRUE(discovery.ProcessEvents());
    EXPECT_FALSE(discovery.IsRegistered());
    EXPECT_TRUE(discovery.Services().empty());
  }
  Quorvane::STL::String error;
  EXPECT_TRUE(DnsServiceCallsAvailable(Downloader::SystemDnsServiceCalls(&error)));
  EXPECT_TRUE(error.empty()) << error.c_str();
  EXPECT_TRUE(LocalDiscovery().Available());
}

// The system's client library with no daemon to talk to: registration and browse are refused,
// and polling with nothing to poll does no harm.
TEST(LocalDiscoveryNetwork, NoDaemonMeansNoRegistrationAndNoBrowse) {
  QuorvaneTest::TempDir dir;
  QuorvaneTest::ChildProcess peer({std::string(QV_TEST_HELPER_DIR) + "/discovery_peer", "QVDN1-00", "_qvdn._tcp", "6881", "1"},
                                  {"DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + dir / "no-bus", "AVAHI_COMPAT_NOWARN=1"});
  std::string line;
  ASSERT_TRUE(peer.ReadLine(&line, 20000));
  EXPECT_EQ(line, "start 0 0");
  ASSERT_TRUE(peer.ReadLine(&line, 20000));
  EXPECT_EQ(line, "end");
  EXPECT_EQ(peer.Wait(10000), 0);
}

// Two discovery programs, each on the mDNS daemon of its own network namespace, find each other
// over the namespaces' shared link, never report themselves, and see the other go. Nothing but the
// daemon knows the other's host name: each is reported with the address the daemon gave for it.
TEST(LocalDiscoveryNetwork, TwoPeersInTwoNamespacesFindEachOther) {
  std::string why;
  if (!QuorvaneTest::NetNamespaceRig::Available(&why)) GTEST_SKIP() << why;
  if (!QuorvaneTest::MdnsResponder::Installed()) GTEST_SKIP() << "dbus-daemon or avahi-daemon is not installed";
  QuorvaneTest::TempDir dir;
  QuorvaneTest::NetNamespaceRig rig(2, false);
  ASSERT_TRUE(rig.Ready()) << rig.Error();
  QuorvaneTest::MdnsResponder responderA(rig, 0, dir.Path());
  ASSERT_TRUE(responderA.Ready()) << responderA.Error();
  QuorvaneTest::MdnsResponder responderB(rig, 1, dir.Path());
  ASSERT_TRUE(responderB.Ready()) << responderB.Error();

  const std::string helper = std::string(QV_TEST_HELPER_DIR) + "/discovery_peer";
  // A space in one name: the daemon reports it escaped in full names.
  QuorvaneTest::ChildProcess a(rig.Exec(0, {helper, "QVDN42-0a0b", "_qvdn._tcp", "6881", "30"}),
                               responderA.Environment());
  auto b = std::make_unique<QuorvaneTest::ChildProcess>(
      rig.Exec(1, {helper, "QVDN42-0c 0d", "_qvdn._tcp", "6882", "30"}), responderB.Environment());

  auto collect = [](QuorvaneTest::ChildProcess& process, const std::string& wanted, std::vector<std::string>* lines) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::string line;
    while (std::chrono::steady_clock::now() < until) {
      if (!process.ReadLine(&line, 200)) continue;
      lines->push_back(line);
      if (line == wanted) return true;
    }
    return false;
  };
  std::vector<std::string> linesA, linesB;
  ASSERT_TRUE(collect(a, "added QVDN42-0c 0d " + rig.Address(1) + " 6882", &linesA)) << ::testing::PrintToString(linesA);
  ASSERT_TRUE(collect(*b, "added QVDN42-0a0b " + rig.Address(0) + " 6881", &linesB)) << ::testing::PrintToString(linesB);
  EXPECT_EQ(linesA.front(), "start 1 1");
  // The ordinary resolver knows nothing of the name the daemon resolved the service to.
  EXPECT_EQ(rig.Run(0, "getent ahostsv4 qvhost1.local. | head -n 1"), "");
  // Ending B withdraws its service: A hears of it.
  b.reset();
  ASSERT_TRUE(collect(a, "removed QVDN42-0c 0d", &linesA)) << ::testing::PrintToString(linesA);
  for (const std::string& line : linesA) {
    EXPECT_EQ(line.find("added QVDN42-0a0b"), std::string::npos) << "reported itself: " << line;
    EXPECT_NE(line, "error");
  }
}

}  // namespace
