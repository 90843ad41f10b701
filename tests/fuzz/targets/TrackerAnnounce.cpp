/*
 * Runs one announce of a TrackerClient against a loopback server whose replies come from the
 * input, and checks what it did to the session. The first byte sets the event and the session's
 * switches, the first part is the announce key, and the later parts are the replies. The client
 * works on its own thread and reports through AnnounceSession, which counts the calls; the counts
 * are judged once Running() is back at zero. The session and the server's replies must be in place
 * before StartAnnounce().
 */
#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "Downloader/Conn.h"
#include "Downloader/HttpGetSync.h"
#include "Downloader/PeerSession.h"
#include "Downloader/TrackerClient.h"
#include "Quorvane/Sys/Thread.h"
#include "fuzz/FuzzTargets.h"
#include "fuzz/targets/LoopbackPeer.h"
#include "fuzz/targets/QuietSession.h"
#include "fuzz/targets/Scratch.h"

namespace QuorvaneFuzz {

using namespace Downloader;

namespace {

// What an announce may do to its session, recorded: the announce thread and ours both touch it.
class AnnounceSession final : public QuietSession {
 public:
  // Opens the inherited protected params_ to the target. Like the switches below, it is set before
  // the announce starts and left alone while it runs.
  DownloadParams& params = params_;
  bool peerToPeerOn = true;
  bool stopping = false;
  Quorvane::STL::String key;

  // Guards appended peers and alerts. The fields from exitRequested on are written without it, so
  // read them only after the announce has ended.
  std::mutex mutex;
  size_t peersAppended = 0;
  int appendCalls = 0;
  std::set<int> alerts;
  bool exitRequested = false;
  int renewals = 0;
  int failures = 0;
  int announcesTimed = 0;

  SessionStorage& Storage() override {
    QV_FUZZ_CHECK(false);  // the tracker client never touches the store
    __builtin_unreachable();
  }
  bool IsStopping() const override { return stopping; }
  // Derived from params.background, so the two ways of asking about background mode cannot
  // disagree.
  int SpeedMode() const override { return params.background ? 1 : 0; }
  bool IsPeerToPeerOn() const override { return peerToPeerOn; }
  void AppendPeers(const Quorvane::STL::Vector<PeerAddress>& peers) override {
    std::lock_guard<std::mutex> hold(mutex);
    peersAppended += peers.size();
    ++appendCalls;
  }
  void AddAlert(int alert) override {
    std::lock_guard<std::mutex> hold(mutex);
    alerts.insert(alert);
  }
  void RemoveAlert(int alert) override {
    std::lock_guard<std::mutex> hold(mutex);
    alerts.erase(alert);
  }
  void RequestExit() override { exitRequested = true; }
  void RenewPeerId() override { ++renewals; }
  void CountTrackerFailure() override { ++failures; }
  void GetAnnounceFigures(AnnounceFigures* out) override {
    // i * 13 runs from 0 to 247: each value fits a byte, and some, such as 0 and 130, may not
    // stand raw in a URL.
    for (int i = 0; i < 20; ++i) out->peerId[i] = static_cast<uint8_t>(i * 13);
    out->key = key;
    out->port = 6881;
    out->left = 1 << 20;
  }
  void RecordAnnounceTimes(uint32_t, uint32_t) override { ++announcesTimed; }
};

// Accepts only 0x21 to 0x7e: a space or a line end would split the request line. The unsigned loop
// variable makes bytes from 0x80 up compare as large, not negative.
bool SafeInUrl(const Quorvane::STL::String& url) {
  for (unsigned char c : url)
    if (c <= ' ' || c >= 0x7f) return false;
  return true;
}

constexpr int kKnownAlerts[] = {kAlertFirewall,           kAlertTrackerNotResponding, kAlertTrackerBadData,
                                kAlertDownloadNotAuthorized, kAlertDownloadExpired,     kAlertTrackerError};

}  // namespace

int TrackerAnnounce(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // For example 0x16 is event 2 with background and stopping set, while peer-to-peer and the local
  // address lookup stay on.
  const uint8_t flags = data[0];
  const std::vector<std::string_view> parts = SplitParts(data + 1, size - 1);
  // Bits 0 and 1: the event; then background, peer-to-peer off, stopping, no local address.
  const int event = flags & 3;
  AnnounceSession session;
  session.params.background = (flags & 4) != 0;
  session.peerToPeerOn = (flags & 8) == 0;
  session.stopping = (flags & 16) != 0;
  session.params.resolveLocalAddress = (flags & 32) == 0;
  session.key = parts.empty() ? Quorvane::STL::String("a1b2c3") : Quorvane::STL::String(parts[0]);

  // Startup() runs once per process; later inputs check the remembered result.
  static const bool started = Quorvane::Net::Conn::Startup();
  QV_FUZZ_CHECK(started);
  SetHttpGetTimeout(3000);
  LoopbackPeer& server = LoopbackPeer::Named("tracker");
  std::vector<std::string> replies;
  // The replies go out as the input has them, status line and headers included, so malformed HTTP
  // is covered too.
  for (size_t i = 1; i < parts.size(); ++i) replies.emplace_back(parts[i]);
  ServeHttpReplies(server, replies);

  // 0x01, 0x20 and 0xfe, like the twelve zero bytes that fill the rest, fail SafeInUrl() when left
  // raw, so the check below notices a hash that is not escaped.
  const uint8_t infoHash[20] = {0x01, 0x02, 0xfe, 0x20, 0x25, 0x26, 0x3d, 0x3f};
  {
    TrackerClient tracker(session, infoHash);
    const Quorvane::STL::String url = server.Url("/announce").c_str();
    // The announce carries the key and the hash escaped: nothing in it breaks the request line.
    const Quorvane::STL::String request = tracker.BuildAnnounceUrl(url, event);
    // 11 is the length of "?info_hash=": the hash must be the first parameter, directly after the
    // tracker's URL.
    QV_FUZZ_CHECK(request.compare(0, url.size() + 11, url + "?info_hash=") == 0 && SafeInUrl(request));
    QV_FUZZ_CHECK(request.find("&compact=1") != Quorvane::STL::String::npos);

    tracker.SetAnnounceList({url, server.Url("/other").c_str()});
    tracker.Setup(nullptr);
    QV_FUZZ_CHECK(tracker.NextTracker());
    tracker.StartAnnounce(event);
    // The wait is bounded, so an announce that hangs fails the next check instead of blocking the
    // run.
    for (int waited = 0; tracker.Running() > 0 && waited < 10000; ++waited) Quorvane::Thread::Sleep(1);
    QV_FUZZ_CHECK(tracker.Running() == 0);

    // Declared after the tracker, so the lock is released before the tracker's destructor runs.
    std::lock_guard<std::mutex> hold(session.mutex);
    for (int alert : session.alerts)
      QV_FUZZ_CHECK(std::find(std::begin(kKnownAlerts), std::end(kKnownAlerts), alert) != std::end(kKnownAlerts));
    // Peers come only from a regular announce of a session that takes them.
    if (session.appendCalls > 0) {
      QV_FUZZ_CHECK(event == kAnnounceNone || event == kAnnounceStarted);
      QV_FUZZ_CHECK(session.peerToPeerOn && !session.stopping && session.announcesTimed == 1);
      // Peers come in a single call, and there cannot be more of them than the input has bytes.
      QV_FUZZ_CHECK(session.appendCalls == 1 && session.peersAppended <= size);
    }
    // A stop or a completion reports nothing of what the tracker says.
    if (event == kAnnounceStopped || event == kAnnounceCompleted) {
      QV_FUZZ_CHECK(session.renewals == 0 && !session.exitRequested);
      QV_FUZZ_CHECK(session.alerts.empty() || session.alerts == std::set<int>{kAlertTrackerNotResponding});
    }
    // Only a background session may be asked to exit.
    if (session.exitRequested) QV_FUZZ_CHECK(session.params.background);
    // One announce asked, one connection (and the redirects it followed) at most.
    QV_FUZZ_CHECK(session.failures + session.announcesTimed == 1);
    // A failed announce must raise the alert and leave the tracker marked as not responding; a
    // failed stop is exempt from both.
    if (session.failures == 1 && event != kAnnounceStopped)
      QV_FUZZ_CHECK(session.alerts.count(kAlertTrackerNotResponding) == 1 && !tracker.IsResponding());
  }
  // Comes after the block, so the tracker is destroyed before the server loses its replies.
  server.Serve(nullptr);
  return 0;
}

}  // namespace QuorvaneFuzz
