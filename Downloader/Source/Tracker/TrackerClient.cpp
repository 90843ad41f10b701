/*
 * Announces a session to its tracker over HTTP, acts on the reply and decides when to announce
 * again. Setup sets the first due time; AnnounceIfDue compares it with the clock and has
 * StartAnnounce run the request on a thread of its own, where Announce builds the URL, sends it
 * and passes the answer to HandleReply. The caller's side and that thread share running_, the
 * count of unfinished announces, and cancel_, which asks a request to end early. failuresInRow_
 * makes SetNextInterval choose between a growing retry delay and the regular interval. Stop sends
 * a last announce and waits for its end.
 */
#include "Downloader/TrackerClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Downloader/HttpGetSync.h"
#include "Downloader/PeerConnectionManager.h"
#include "Downloader/TextUtil.h"
#include "Quorvane/Sys/Thread.h"
#include "Quorvane/Sys/Time.h"
#include "Util/CoreObject.h"

namespace Downloader {

namespace Conn = Quorvane::Net::Conn;
using Quorvane::STL::String;
using Quorvane::Thread::ScopedLock;

namespace {

constexpr uint32_t kBackgroundDelay = 3000;  // ms
// Added to the start time of an announce, so that AnnounceIfDue does not start another on top of
// it before SetNextInterval has set a time.
constexpr uint32_t kAnnounceHold = 300000;
constexpr uint32_t kMinInterval = 60000;
constexpr uint32_t kMaxInterval = 600000;
constexpr uint32_t kMaxBackgroundInterval = 1500000;
constexpr uint32_t kCompleteIntervalCap = 300000;
constexpr size_t kLoggedReplyBytes = 512;
constexpr uint32_t kFirstRetryDelay = 30000;

// Announces of every session run one after the other.
Quorvane::Thread::Mutex gAnnounceLock;  // held around each announce's request; inside a client's mutex

// The 32-bit count wraps after about 49 days, so times are compared by their difference and not
// directly.
uint32_t NowMs() { return Quorvane::Time::GetMonotonicMilliseconds(); }

// The request hook: the tracker learns the address our own connection to it comes from.
void FillLocalIp(Conn::ConnId id, char* request, size_t capacity) {
  static const char kMarker[] = "&ip=TBD";
  char* found = std::strstr(request, kMarker);
  // BuildAnnounceUrl adds the marker only when resolveLocalAddress is set; other requests go out
  // as they are.
  if (found == nullptr) return;
  Quorvane::Net::Address addresses[2] = {};
  Conn::GetAddresses(id, addresses);
  uint16_t port = 0;
  if (Conn::AddressToIp(&addresses[1], &port) == 0) {
    // The connect is still under way, so the layer has no local address for it yet: the one
    // the route to the tracker takes is the same.
    const uint32_t remote = Conn::AddressToIp(&addresses[0], &port);
    // Connecting a datagram socket sends nothing: it makes the system choose a route, and
    // getsockname then reads the local address belonging to it. If a step fails, addresses[1]
    // stays as it was.
    const int probe = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = remote;
    to.sin_port = htons(port != 0 ? port : 80);
    sockaddr_in own{};
    socklen_t size = sizeof own;
    if (probe >= 0 && remote != 0 && connect(probe, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 &&
        getsockname(probe, reinterpret_cast<sockaddr*>(&own), &size) == 0) {
      Conn::MakeAddress(own.sin_addr.s_addr, 0, &addresses[1]);
    }
    if (probe >= 0) close(probe);
  }
  char local[64];
  Conn::AddressToText(&addresses[1], local, sizeof local);
  char* colon = std::strchr(local, ':');
  if (colon != nullptr) *colon = '\0';
  String text(request);
  // The loop ends because the text put in does not contain the marker again. The -1 leaves the
  // terminator of kMarker out of the replaced length.
  for (size_t at; (at = text.find(kMarker)) != String::npos;) text.replace(at, sizeof kMarker - 1, String("&ip=") + local);
  // The buffer cannot grow: a text that does not fit with its terminator leaves the request
  // unchanged.
  if (text.size() + 1 > capacity) return;
  std::memcpy(request, text.c_str(), text.size() + 1);
}

const char* EventText(int event) {
  switch (event) {
    case kAnnounceStarted:
      return "&event=started";
    case kAnnounceCompleted:
      return "&event=completed";
    case kAnnounceStopped:
      return "&event=stopped";
    default:
      return "";
  }
}

}  // namespace

// Carries the arguments to the new thread. RunAnnounce frees it, or StartAnnounce when no thread
// could be created.
struct TrackerClient::AnnounceJob {
  TrackerClient* client;
  int event;
};

TrackerClient::TrackerClient(PeerSession& session, const uint8_t infoHash[20]) : session_(session) {
  std::memcpy(infoHash_, infoHash, sizeof infoHash_);
}

// The announce thread uses this object until it has lowered running_, so the members must outlive
// that moment.
TrackerClient::~TrackerClient() {
  cancel_ = true;
  while (running_.load() != 0) Quorvane::Thread::Sleep(100);
}

void TrackerClient::Setup(PeerConnectionManager* manager) {
  manager_ = manager;
  const uint32_t now = NowMs();
  nextAnnounce_ = session_.Params().background ? now + kBackgroundDelay : now;
  // Keeps nextAnnounce_ equal to lastAnnounce_ plus interval_ although nothing has been sent yet.
  lastAnnounce_ = nextAnnounce_ - interval_;
}

// Shuffles the whole list and takes its front, so the tracker that just failed can come up again,
// and must when it is the sole entry. With an empty list the current URL stays and the result is
// false.
bool TrackerClient::NextTracker() {
  for (size_t i = 1; i < announceList_.size(); ++i) {
    std::swap(announceList_[i], announceList_[static_cast<size_t>(std::rand()) % (i + 1)]);
  }
  if (announceList_.empty()) return false;
  ScopedLock hold(urlLock_);
  currentUrl_ = announceList_.front();
  return true;
}

// Hands out a copy made under the lock, since NextTracker may replace the string on the announce
// thread.
String TrackerClient::CurrentUrl() {
  ScopedLock hold(urlLock_);
  return currentUrl_;
}

// The delay starts at 30 s and doubles with each further failure in a row, up to the regular
// interval. With an interval of 600000 ms, failures one to six give 30, 60, 120, 240, 480 and 600
// s. The loop stops at the cap, so a long run of failures cannot overflow the delay.
uint32_t TrackerClient::RetryDelay() const {
  const uint32_t failures = failuresInRow_;
  const uint32_t cap = interval_ > kFirstRetryDelay ? interval_ : kFirstRetryDelay;
  uint64_t delay = kFirstRetryDelay;
  for (uint32_t i = 1; i < failures && delay < cap; ++i) delay *= 2;
  return delay < cap ? static_cast<uint32_t>(delay) : cap;
}

// With peer-to-peer on, the interval grows with the number of peers, then is held between
// kMinInterval and max. In the foreground and incomplete, 5 interested peers give 5 * 30000 =
// 150000 ms, 1 peer gives 30000, raised to 60000, and 25 give 750000, cut to 600000.
void TrackerClient::SetNextInterval(bool background, bool peerToPeerOn, bool complete) {
  // A failed announce, the first one too, is sent again; the interval rule alone would never
  // send a started announce again, nor another before the interval is over.
  if (failuresInRow_ > 0 && running_.load() == 0) {
    nextAnnounce_ = lastAnnounce_ + RetryDelay();
    return;
  }
  if (!startedSent_) return;
  const uint32_t max = background ? kMaxBackgroundInterval : kMaxInterval;
  uint32_t interval = max;
  if (peerToPeerOn) {
    const uint32_t base = background ? 60000 : 30000;
    if (complete) {
      // The product is formed in 64 bits so that it cannot wrap before it is capped. A complete
      // download counts connections instead of interested peers: 12 in the foreground make 360000,
      // cut to 300000.
      const uint64_t all = static_cast<uint64_t>(base) * static_cast<uint64_t>(manager_ ? manager_->CountConnections(nullptr, nullptr) : 0);
      interval = static_cast<uint32_t>(all < kCompleteIntervalCap ? all : kCompleteIntervalCap);
    } else {
      const uint64_t all = static_cast<uint64_t>(base) * static_cast<uint64_t>(manager_ ? manager_->CountInterested() : 0);
      interval = all > max ? max : static_cast<uint32_t>(all);
    }
  }
  // Without peers, or without a manager, the product is 0; this keeps it from causing an announce
  // at every check.
  if (interval < kMinInterval) interval = kMinInterval;
  if (interval > max) interval = max;
  interval_ = interval;
  // Counted from the last announce and not from now, so calling this often does not push the next
  // one away.
  nextAnnounce_ = lastAnnounce_ + interval_;
}

void TrackerClient::AnnounceIfDue() {
  // The signed difference stays right across the wrap of the clock: with now 0x10 and
  // nextAnnounce_ 0xFFFFFFF0 it is 32, which is due.
  if (static_cast<int32_t>(NowMs() - nextAnnounce_) < 0) return;
  if (!startedSent_) {
    // Set before the outcome is known. Announce clears it when the request fails, and
    // ReportFailureAndWarning when a new peer id is needed, so that the started event is sent
    // again.
    startedSent_ = true;
    StartAnnounce(kAnnounceStarted);
  } else {
    StartAnnounce(kAnnounceNone);
  }
}

// Sends nothing itself: it makes the announce due for the next AnnounceIfDue. lastAnnounce_ moves
// back too, so that SetNextInterval with an unchanged interval arrives at the same time.
void TrackerClient::AnnounceNow() {
  nextAnnounce_ = NowMs();
  lastAnnounce_ = nextAnnounce_ - interval_;
}

// An announce still running is cancelled and waited for, so this can block the caller until that
// request gives up.
void TrackerClient::StartAnnounce(int event) {
  if (running_.load() > 0) {
    cancel_ = true;
    session_.LogToApplication("Canceling existing connection attempt");
    while (running_.load() > 0) Quorvane::Thread::Sleep(10);
  }
  // Raised before the thread exists, so that whoever waits on running_ right after this call
  // already sees the announce.
  ++running_;
  lastAnnounce_ = NowMs();
  nextAnnounce_ = lastAnnounce_ + kAnnounceHold;
  auto* job = CoreNew<AnnounceJob>("AnnounceJob", AnnounceJob{this, event});
  Quorvane::Thread::ThreadRecord* thread = nullptr;
  // Without a thread nobody else will free the job or lower the count, so both are undone here.
  if (!Quorvane::Thread::CreateThread(&RunAnnounce, job, &thread, "", 0, 0)) {
    CoreDelete(job, "AnnounceJob");
    --running_;
    return;
  }
  Quorvane::Thread::ReleaseThread(thread);
}

int32_t TrackerClient::RunAnnounce(void* argument) {
  auto* job = static_cast<AnnounceJob*>(argument);
  TrackerClient* client = job->client;
  const int event = job->event;
  // The fields were copied out above, so the job need not live through the request.
  CoreDelete(job, "AnnounceJob");
  client->Announce(event);
  // Last: once the count is 0 the client may go.
  --client->running_;
  return 0;
}

void TrackerClient::Announce(int event) {
  if (session_.Params().trackerless) return;
  if (running_.load() > 1) {
    cancel_ = true;
    Quorvane::Thread::Sleep(100);
  }
  ScopedLock hold(mutex_);
  // Cleared once mutex_ is held: a cancel meant for the announce before would otherwise end this
  // one too.
  cancel_ = false;
  currentEvent_ = event;
  const String url = CurrentUrl();
  char line[64];
  std::snprintf(line, sizeof line, " with %d", event);
  session_.LogToApplication(("Connecting to: " + url + line).c_str());
  const String request = BuildAnnounceUrl(url, event);
  String body;
  int32_t status = 0;
  uint32_t connectTime = 0;
  bool replied;
  uint32_t t0;
  {
    ScopedLock one(gAnnounceLock);
    // Taken after the lock, so the wait for other sessions' announces does not count as response
    // time.
    t0 = NowMs();
    replied = HttpGetSync(request.c_str(), &body, &cancel_, &status, &connectTime, &FillLocalIp);
  }
  if (replied) {
    // The time after the connection stood: 250 ms in all with 80 ms of connecting leave 170.
    const uint32_t response = NowMs() - t0 - connectTime;
    session_.RecordAnnounceTimes(connectTime, response);
    std::snprintf(line, sizeof line, "Connected in %u+%u ms", connectTime, response);
    session_.LogToApplication(line);
    HandleReply(event, status, body);
    if (status != 200) {
      std::snprintf(line, sizeof line, "Received an error code from tracker: %d", status);
      session_.LogToApplication(line);
    }
  } else {
    session_.LogToApplication("Failed to connect to tracker.");
    session_.CountTrackerFailure();
    // A cancelled request says nothing about the tracker, and after a stop there is no retry, so
    // neither counts as a failure.
    if (event != kAnnounceStopped && !cancel_) Failed(url, "cannot be reached");
    if (event != kAnnounceStopped) {
      responding_ = false;
      session_.AddAlert(kAlertTrackerNotResponding);
      LogWriter& log = session_.PeerLog();
      log.WriteLine("couldn't connect to tracker: ");
      log.WriteLine(request.c_str());
      if (!NextTracker()) log.WriteLine("couldn't find any working tracker from list");
      log.WriteLine("New tracker:");
      log.WriteLine(CurrentUrl().c_str());
      // The tracker has not heard of the start, so the next due announce must carry the started
      // event again.
      if (event == kAnnounceStarted) startedSent_ = false;
    }
  }
  // Stop reads this to decide how long a running announce may still take.
  currentEvent_ = 0;
}

// Joins the session's current figures into the query string. Values that may hold arbitrary bytes,
// such as the info hash, peer id and key, are escaped.
String TrackerClient::BuildAnnounceUrl(const String& url, int event) {
  PeerSession::AnnounceFigures figures;
  session_.GetAnnounceFigures(&figures);
  uint64_t times[5] = {};
  session_.GetAnnounceTimes(times);
  String out = url;
  out.append("?info_hash=").append(UrlEscape(infoHash_, sizeof infoHash_));
  out.append("&peer_id=").append(UrlEscape(figures.peerId, sizeof figures.peerId));
  out.append("&key=").append(UrlEscape(figures.key.data(), figures.key.size()));
  out.append("&port=").append(UIntToString(figures.port));
  out.append("&connectstats=").append(UInt64ToString(times[0]));
  for (int i = 1; i < 5; ++i) out.append(",").append(UInt64ToString(times[i]));
  // A placeholder, because the local address is not known before the connection is made;
  // FillLocalIp replaces it in the request.
  if (session_.Params().resolveLocalAddress) out += "&ip=TBD";
  if (figures.firewallChecked) out += "&shroud=1";
  out.append("&uploaded=").append(Int64ToString(figures.uploaded));
  out.append("&downloaded=").append(Int64ToString(figures.downloaded));
  out.append("&httpdownloaded=").append(UIntToString(static_cast<uint32_t>(figures.httpDownloaded)));
  out.append("&left=").append(Int64ToString(figures.left));
  out += "&stats=3";
  for (int64_t value : figures.stats) out.append(",").append(Int64ToString(value));
  out += "&compact=1";
  out += EventText(event);
  return out;
}

// Raises the count that RetryDelay works from and builds the line for the user. With a detail it
// ends in a colon and that detail, as in "answered with the HTTP status: 503".
void TrackerClient::Failed(const String& url, const char* what, const String& detail) {
  ++failuresInRow_;
  String text = "the tracker " + MakePrintable(std::string_view(url.data(), url.size()), false) + " " + what;
  if (!detail.empty()) text += ": " + detail;
  session_.SetTrackerProblem(text);
}

void TrackerClient::HandleReply(int event, int32_t status, const String& body) {
  // Replies to completed and stopped announces, and to cancelled ones, change neither the failure
  // count nor the peers.
  if (cancel_ || event == kAnnounceCompleted || event == kAnnounceStopped) return;
  const String url = CurrentUrl();
  if (status != 200) {
    char code[32];
    std::snprintf(code, sizeof code, "%d", status);
    Failed(url, "answered with the HTTP status", code);
  }
  if (status == 200) {
    const AnnounceResult result = ParseAnnounceResponse(reinterpret_cast<const uint8_t*>(body.data()), body.size());
    const DownloadParams& params = session_.Params();
    // Settings of the download go before the tracker's: its servers count when no direct URL is
    // given, its threshold when directFloor is 0.
    const bool servers = !result.servers.empty() && params.directDownloadUrl.empty();
    const int32_t threshold = result.threshold > 0 && params.directFloor == 0 ? result.threshold : 0;
    if (servers || threshold > 0) session_.ApplyDirectServers(servers ? result.servers : Quorvane::STL::Vector<ServerEntry>(), threshold);
    if (!result.publicAddress.empty()) session_.SetPublicAddress(result.publicAddress);
    // A usable reply ends the row of failures and clears the problem shown, which brings
    // SetNextInterval back to the regular interval.
    if (ReportFailureAndWarning(result, body)) {
      failuresInRow_ = 0;
      session_.SetTrackerProblem(String());
    } else if (result.badData) {
      const bool gzip = body.size() >= 2 && static_cast<uint8_t>(body[0]) == 0x1f && static_cast<uint8_t>(body[1]) == 0x8b;
      Failed(url, gzip ? "sent a compressed reply, which is not read" : "sent a reply that is not a bencoded dictionary");
    } else {
      Failed(url, "refused the announce",
             !result.failureText.empty() ? MakePrintable(std::string_view(result.failureText).substr(0, kLoggedReplyBytes), false)
                                         : String("code ") + IntToString(result.failureCode));
    }
    // The not-responding alert is taken back on the change from silent to responding, not on each
    // reply.
    if (!result.badData && !result.failure && session_.IsPeerToPeerOn()) {
      if (!responding_) {
        responding_ = true;
        session_.RemoveAlert(kAlertTrackerNotResponding);
      }
      if (!session_.IsStopping()) session_.AppendPeers(result.peers);
    }
    return;
  }
  if (status == 400) session_.AddAlert(kAlertTrackerError);
  if (status == 404) session_.AddAlert(kAlertDownloadNotAuthorized);
  if (status == 410) session_.AddAlert(kAlertDownloadExpired);
  // In the background, a download that is refused or gone ends the run; in the foreground the
  // alert alone is raised.
  if ((status == 404 || status == 410) && session_.Params().background) session_.RequestExit();
}

// Returns true when the reply is neither bad data nor a refusal; a warning alone does not make it
// fail. HandleReply counts a false result as one more failure.
bool TrackerClient::ReportFailureAndWarning(const AnnounceResult& result, const String& body) {
  LogWriter& log = session_.PeerLog();
  if (result.badData) {
    if (!session_.IsStopping()) {
      session_.AddAlert(kAlertTrackerBadData);
      log.WriteLine("bad data from tracker: ");
      // The reply is outside input: shown printable and cut short.
      log.WriteLine(MakePrintable(std::string_view(body).substr(0, kLoggedReplyBytes), false).c_str());
    }
    return false;
  }
  // The tracker's texts are outside input as well: one printable line each.
  if (!result.failure) {
    if (result.warningPresent) {
      log.WriteLine("Warning from tracker: ");
      log.WriteLine(MakePrintable(std::string_view(result.warningText).substr(0, kLoggedReplyBytes), false).c_str());
    }
    return true;
  }
  log.WriteLine("Failure msg from tracker: ");
  log.WriteLine(MakePrintable(std::string_view(result.failureText).substr(0, kLoggedReplyBytes), false).c_str());
  bool renew = false;
  bool known = true;
  if (!result.failureText.empty()) {
    // The texts must match exactly, final period included. Any other text leads to the general
    // tracker alert.
    if (result.failureText == "Requested download is not authorized for use with this tracker.") {
      session_.AddAlert(kAlertDownloadNotAuthorized);
    } else if (result.failureText == "key did not match key supplied earlier") {
      renew = true;
    } else {
      known = false;
    }
  } else {
    switch (result.failureCode) {
      case 100:
        session_.AddAlert(kAlertDownloadNotAuthorized);
        break;
      case 101:
        session_.AddAlert(kAlertDownloadExpired);
        break;
      case 102:
        renew = true;
        break;
      case 104:
        session_.AddAlert(kAlertTrackerError);
        break;
      case 201:
        session_.AddAlert(kAlertFirewall);
        break;
      default:
        known = false;
        break;
    }
  }
  // Any other refusal still shows in the alert lines: without it the run only reads "0 peers".
  if (!known) session_.AddAlert(kAlertTrackerError);
  // The tracker holds another key for this peer id. A new id with a new started event registers
  // the session afresh.
  if (renew) {
    startedSent_ = false;
    session_.RenewPeerId();
  }
  return false;
}

// Gives the announce the stated time, then cancels it and waits on without a limit, so it returns
// once none is running.
void TrackerClient::WaitForAnnounce(uint32_t milliseconds) {
  const uint32_t start = NowMs();
  while (running_.load() > 0 && NowMs() - start < milliseconds) Quorvane::Thread::Sleep(100);
  if (running_.load() > 0) cancel_ = true;
  while (running_.load() > 0) Quorvane::Thread::Sleep(100);
}

// A tracker that got no started event, or whose started announce failed, is not told of the stop.
void TrackerClient::Stop() {
  if (!startedSent_) return;
  // A running completed announce gets 2500 ms instead of 500 to get through before it is
  // cancelled.
  if (running_.load() > 0) WaitForAnnounce(currentEvent_ == kAnnounceCompleted ? 2500 : 500);
  StartAnnounce(kAnnounceStopped);
  WaitForAnnounce(2500);
}

}  // namespace Downloader
