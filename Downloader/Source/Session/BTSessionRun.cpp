// The run loop of a download: one tick per round (HTTP pieces, status update, the peer-to-peer
// switch, pumping the peers, announces, the firewall, stall and peer-to-peer alerts), the
// status update behind it, and the storage check's progress.
#include <cmath>
#include <cstring>

#include "Downloader/BTSession.h"
#include "Downloader/Conn.h"
#include "Downloader/UploadEstimator.h"
#include "Quorvane/Sys/Thread.h"
#include "Quorvane/Sys/Time.h"
#include "Session/BTSessionParts.h"
#include "Shared/ZRegCompat/ZRegCompat.h"

namespace Downloader {

using Quorvane::STL::String;
using Quorvane::Thread::ScopedLock;

namespace {

constexpr uint32_t kRoundMilliseconds = 10;
constexpr uint32_t kAnnounceCheckMilliseconds = 10000;
// Compared with "greater than", so the firewall alert is due from second 300 on.
constexpr uint32_t kFirewallSeconds = 299;
constexpr uint32_t kProbeRate = 10000;  // bytes per second that end the upload probe
constexpr uint32_t kProbeBackgroundSeconds = 300;
constexpr uint32_t kProbeSeconds = 120;
// Divides the piece count into the stride at which OnPieceChecked publishes progress.
constexpr uint32_t kCheckPublications = 500;
constexpr uint64_t kBackgroundCheckStride = 201326592;  // 192 MiB
constexpr int kRegistryUser = 1;

// Makes the conversion defined for every input: the negated test turns NaN as well as zero and
// negative rates into 0, and rates too big for 32 bits become the maximum.
uint32_t Clamp32(double rate) {
  if (!(rate > 0)) return 0;
  if (rate >= 4294967295.0) return 0xFFFFFFFFu;
  return static_cast<uint32_t>(rate);
}

uint32_t ClampRange(uint32_t value, uint32_t low, uint32_t high) { return value < low ? low : value > high ? high : value; }

// The adaptive threshold's window of download rates, shared by every session of the process.
struct ThresholdWindow {
  Quorvane::Thread::Mutex lock;
  uint32_t samples[10] = {};
  // Number of valid samples. Setting it to 0 discards the window, so old entries needn't be
  // cleared.
  uint32_t count = 0;
  uint32_t lastSample = 0;  // ms
};

// A function-local static is built at the first call, and the language makes that safe when
// several sessions get here at once.
ThresholdWindow& Window() {
  static ThresholdWindow window;
  return window;
}

}  // namespace

// Loops until the stop flag or exitRequested_ is set, then fills the final report and shuts the
// tracker and connections down. Failures inside Tick only set runResult_ and exitRequested_, so
// every ending goes through the same shutdown.
int32_t BTSession::Run() {
  const uint32_t now = Quorvane::Time::GetMonotonicMilliseconds();
  nextAnnounceCheck_ = nextStatusUpdate_ = now;
  {
    ScopedLock hold(statusLock_);
    state_.timerBase = Quorvane::Time::GetMonotonicSeconds();
  }
  runResult_ = kSessionStopped;
  report_.startTime = Quorvane::Time::GetMonotonicSeconds();
  Browse();
  while (!IsStopFlagSet() && !exitRequested_) {
    // Called outside statusLock_, because it takes that lock itself.
    SelectSpeedProfile();
    WaitForWork(kRoundMilliseconds);
    {
      ScopedLock hold(statusLock_);
      Tick(Quorvane::Time::GetMonotonicMilliseconds());
    }
    // StatusUpdate runs under statusLock_ and so only sets this flag. PublishState takes the same
    // lock and calls the owner, so it has to wait until the tick has let go.
    if (publishDue_) {
      publishDue_ = false;
      PublishState();
    }
    localPeersChanged_ = false;
    ProcessDiscovery();
  }
  Parts& parts = *parts_;
  {
    // The totals are read before the shutdown below and under the meter lock, so that the seven
    // figures belong together.
    ScopedLock hold(MeterLock());
    report_.uploaded = parts.uploadMeter->GetTotal();
    report_.downloaded = parts.downloadMeter->GetTotal();
    report_.p2pDownloaded = parts.p2pDownloadMeter->GetTotal();
    report_.localDownloaded = parts.localDownloadMeter->GetTotal();
    report_.localUploaded = parts.localUploadMeter->GetTotal();
    report_.fastUploaded = parts.fastUploadMeter->GetTotal();
    report_.fastDownloaded = parts.fastDownloadMeter->GetTotal();
  }
  parts.tracker->Stop();
  parts.connections->Shutdown();
  // A finished download counts as complete even if an error ended the loop afterwards.
  return complete_ ? kSessionComplete : runResult_;
}

// One round, run with statusLock_ held by Run, which is why it may write state_ freely. It must
// not call anything that takes that lock again, such as PublishState.
void BTSession::Tick(uint32_t now) {
  Parts& parts = *parts_;
  const DownloadParams& params = *params_;
  const ProfileLimits limits = ReadProfileLimits(params);
  const bool p2pOn = IsPeerToPeerOn();

  // HTTP pieces: paused while the adaptive threshold lets the peers have the line.
  bool httpOn;
  // AdaptThreshold sets the pause. The unsigned difference stays right when the millisecond clock
  // wraps. Once the pause is over, or peer-to-peer is off, the length is cleared so that an old
  // start time can't match again.
  if (limits.newThreshold && p2pOn && pauseLength_ != 0 && now - pauseStart_ < pauseLength_) {
    httpOn = false;
  } else {
    pauseLength_ = 0;
    httpOn = httpSwitch_->load() != 0 && !params.noHttp;
  }
  httpEnabled_ = httpOn;
  // Done before the HTTP step, so that new servers and thresholds already count in this round.
  ApplyPendingServers();
  parts.http->SetEnabled(httpOn);
  {
    // The HTTP download books into the meters the network thread books into.
    ScopedLock hold(MeterLock());
    parts.http->Step();
  }

  if (!complete_ && NoSourceLeft()) {
    const int32_t piece = parts.http->LastRefusedPiece();
    const String line = "No source is left for piece " + String(std::to_string(piece).c_str()) + ": " +
                        parts.http->LastRefusingServer() + " failed it, and no peer can bring it";
    peerLog_.WriteLine(line.c_str());
    LogToApplication(line.c_str());
    state_.activity = kActivityError;
    resultActivity_ = kEndNoSource;
    // The error number is the piece index here; for other endings it is a system error number or
    // an HTTP status.
    resultError_ = piece;
    runResult_ = kSessionFailed;
    exitRequested_ = true;
    return;
  }

  if (parts.http->IsForbidden()) {
    // A refusal ends the run in two rounds. The first adds the alert and makes the status update
    // due, so the owner sees the alert; if the next round still finds HTTP forbidden, the alert is
    // there and the download fails.
    if (HasAlert(kAlertDownloadNotAuthorized)) {
      state_.activity = kActivityError;
      resultActivity_ = kEndForbidden;
      resultError_ = 403;
      peerLog_.WriteLine("HTTP download forbidden. Error: 403");
      runResult_ = kSessionFailed;
      exitRequested_ = true;
      return;
    }
    AddAlert(kAlertDownloadNotAuthorized);
    nextStatusUpdate_ -= static_cast<uint32_t>(params.updateInterval);
  }

  // The unsigned difference wraps to a huge number once the due time has passed. With an interval
  // of 1000 and the next update at 6000, time 5010 gives 990 and waits, while 6001 gives
  // 4294967295 and updates. Subtracting the interval from nextStatusUpdate_ makes an update due
  // early in the same way.
  if (nextStatusUpdate_ - now >= static_cast<uint32_t>(params.updateInterval)) {
    StatusUpdate(now);
    nextStatusUpdate_ = now + static_cast<uint32_t>(params.updateInterval);
  }

  // Follows the switch in both directions: turning it off shuts the connections down once, and
  // turning it on again restarts listening and the local search.
  if (p2pOn) {
    if (parts.connections->IsStopped()) {
      parts.connections->RestartListening();
      Browse();
    }
  } else if (!parts.connections->IsStopped()) {
    parts.connections->Shutdown();
  }
  if (!params.p2pDisabledByMetainfo) parts.http->SetPeerToPeerOff(!p2pOn);

  // False alone doesn't end the run. Only one of the three storage errors does, and otherwise the
  // round goes on.
  if (!parts.connections->PumpAll()) {
    if (storage_->IsIoError()) {
      HandleIoError(kEndIoError, "IO Error occurred, shutting down. Error: ");
    } else if (storage_->IsWriteError()) {
      HandleIoError(kEndWriteError, "Writing error occurred, shutting down. Error: ");
    } else if (storage_->IsVerificationError()) {
      state_.activity = kActivityError;
      peerLog_.WriteLine("Verification Error occurred, rehashing.");
      runResult_ = kSessionFailed;
      exitRequested_ = true;
    }
  }
  // Comes after the HTTP step and the pump, so pieces stored by either can be counted in this
  // round.
  TakeNewPieces();

  RenewPeerIdIfAsked();
  // The signed difference keeps the comparison right across a clock wrap. The stop flag is tested
  // again so that a download being stopped doesn't start another announce.
  if (!params.dontUseTracker && !IsStopFlagSet() && static_cast<int32_t>(now - nextAnnounceCheck_) >= 0) {
    parts.connections->Rechoke();
    nextAnnounceCheck_ = now + kAnnounceCheckMilliseconds;
    // Sets the interval first, because AnnounceIfDue depends on it.
    parts.tracker->SetNextInterval(currentMode_.load() == kSpeedModeBackground, p2pOn, complete_);
    parts.tracker->AnnounceIfDue();
  }
  // Waits until the started announce has gone out, so the tracker doesn't hear of the end before
  // the beginning. The flag makes it happen once.
  if (complete_ && !completedAnnounced_ && !params.dontUseTracker && parts.tracker->StartedSent()) {
    completedAnnounced_ = true;
    parts.tracker->StartAnnounce(kAnnounceCompleted);
  }

  const uint32_t seconds = Quorvane::Time::GetMonotonicSeconds();
  const bool incomingSeen = parts.connections->IsIncomingSeen();
  // firewallChecked_ is set even where the alert is held back, in the background or in download
  // mode 1, so this branch runs once. An incoming connection clears it, and the wait can then lead
  // to a new alert.
  if (seconds - state_.timerBase > kFirewallSeconds && !incomingSeen && !firewallChecked_ && p2pOn) {
    if (!params.background && downloadMode_ != 1) AddAlert(kAlertFirewall);
    firewallChecked_ = true;
  } else if (incomingSeen && firewallChecked_) {
    firewallChecked_ = false;
    RemoveAlert(kAlertFirewall);
  }

  // When the stall is over, HTTP is switched on again and its failures are forgotten, so servers
  // that failed while the line was down get another chance.
  if (state_.IsStalled(seconds)) {
    AddAlert(kAlertConnectionLost);
  } else if (HasAlert(kAlertConnectionLost)) {
    RemoveAlert(kAlertConnectionLost);
    httpSwitch_->store(1);
    parts.http->ResetFailureState();
  }

  // The alert also serves as memory that peer-to-peer was off: on its return the alert is removed
  // and one announce is made at once.
  if (p2pOn && HasAlert(kAlertPeerToPeerDisabled)) {
    RemoveAlert(kAlertPeerToPeerDisabled);
    parts.tracker->AnnounceNow();
  } else if (!p2pOn && !params.noP2P) {
    AddAlert(kAlertPeerToPeerDisabled);
  }
}

// Takes the servers and threshold that were left under sideLock_, then applies them with the lock
// released. An empty list keeps the current servers, and a threshold of 0 or less keeps the
// current one.
void BTSession::ApplyPendingServers() {
  Quorvane::STL::Vector<ServerEntry> servers;
  int32_t threshold = 0;
  {
    ScopedLock hold(sideLock_);
    if (!serversPending_) return;
    serversPending_ = false;
    servers.swap(pendingServers_);
    threshold = pendingThreshold_;
  }
  if (!servers.empty()) parts_->http->SetServers(servers);
  if (threshold > 0) {
    parts_->http->SetThresholdCeiling(static_cast<uint32_t>(threshold));
    directDownloadThreshold_ = static_cast<int32_t>(parts_->http->SetThreshold(static_cast<uint32_t>(threshold)));
  }
}

// True only if HTTP has nothing left to try and no peer can help. If peer-to-peer is ruled out,
// the first half is enough.
bool BTSession::NoSourceLeft() {
  const Parts& parts = *parts_;
  if (!parts.http->HasNothingToTry()) return false;
  const DownloadParams& params = *params_;
  if (params.noP2P || params.p2pDisabledByMetainfo) return true;
  // Nobody learns of us: no tracker, no nearby discovery, and nobody connected.
  return trackerless_ && params.dontUseBonjour && parts.connections->GetConnectionCount() == 0;
}

// Shared ending for read and write failures. It records the error and asks for the exit; Run does
// the shutdown after this round.
void BTSession::HandleIoError(int32_t activity, const char* text) {
  // The number the storage kept when the read or write failed, not errno now.
  const int32_t error = activity == kEndIoError ? storage_->IoErrorNumber() : storage_->WriteErrorNumber();
  resultActivity_ = activity;
  resultError_ = error;
  state_.activity = kActivityError;
  String line = text;
  line += std::to_string(error).c_str();
  peerLog_.WriteLine(line.c_str());
  runResult_ = kSessionFailed;
  exitRequested_ = true;
}

void BTSession::TakeNewPieces() {
  const Quorvane::STL::Vector<uint32_t> pieces = storage_->TakeNewPieces();
  if (pieces.empty()) return;
  for (const uint32_t piece : pieces) state_.newPieces.push_back(static_cast<int32_t>(piece));
  state_.bytesLeft = static_cast<uint64_t>(storage_->GetBytesLeft());
  state_.UpdatePercent(state_.bytesLeft, storage_->GetTotalSize());
  // complete_ is tested first so that the completion steps aren't repeated when further pieces are
  // reported.
  if (!complete_ && storage_->IsDone()) OnDownloadComplete();
}

// Called by Tick with statusLock_ held, and takes the meter lock and sideLock_ inside it. Code
// that needs several of these locks must take statusLock_ first, as here and in PublishState, or
// two threads can block each other.
void BTSession::StatusUpdate(uint32_t now) {
  Parts& parts = *parts_;
  const DownloadParams& params = *params_;
  const ProfileLimits limits = ReadProfileLimits(params);
  const bool background = currentMode_.load() == kSpeedModeBackground;
  const uint32_t seconds = Quorvane::Time::GetMonotonicSeconds();
  {
    ScopedLock hold(MeterLock());
    state_.uploaded = parts.uploadMeter->GetTotal();
    state_.downloaded = parts.downloadMeter->GetTotal();
    state_.p2pDownloaded = parts.p2pDownloadMeter->GetTotal();
    state_.localDownloaded = parts.localDownloadMeter->GetTotal();
    state_.fastUploaded = parts.fastUploadMeter->GetTotal();
    state_.fastDownloaded = parts.fastDownloadMeter->GetTotal();
    state_.uploadRate = Clamp32(parts.uploadMeter->GetRate());
    state_.downloadRate = Clamp32(parts.downloadMeter->GetRate());
    state_.timeLeft = parts.estimator->GetEstimate();
  }
  state_.bytesLeft = static_cast<uint64_t>(storage_->GetBytesLeft());
  report_.bytesLeftNow = state_.bytesLeft;
  state_.UpdateTimeLeftShown();
  state_.UpdatePeaks();
  {
    ScopedLock hold(sideLock_);
    // Others ask for a new timer base through this flag under sideLock_; the base itself is
    // changed only here, where statusLock_ is held too.
    if (timerBaseReset_) {
      timerBaseReset_ = false;
      state_.timerBase = seconds;
    }
    state_.publicAddress = publicAddress_;
    state_.trackerProblem = trackerProblem_;
  }

  // The upload probe: a slow line shows as a download that does not start.
  int32_t probe = probeState_.load();
  if (probe != 0 && (state_.downloadRate > kProbeRate || state_.uploadRate > kProbeRate || complete_)) {
    probeState_ = probe = 0;
  }
  // State 2 waits 120 seconds, or 300 in the background. If anything arrived by then, state 1
  // follows; if nothing did, the wait starts over. Moving timerBase also puts off the firewall
  // check in Tick, which counts from the same base.
  if (probe == 2 && seconds - state_.timerBase >= (background ? kProbeBackgroundSeconds : kProbeSeconds)) {
    if (state_.downloaded > 0) {
      probeState_ = 1;
    } else {
      state_.timerBase = seconds;
    }
  }

  // The estimator needs the inputs of this round before the update on the next line uses them.
  SetUploadEstimatorInputs(complete_, state_.activityInput != 0, state_.downloaded, state_.uploaded, totalSize_);
  UpdateUploadEstimate(state_.downloadRate, state_.uploadRate);

  uint32_t uploadCap = state_.uploadCap;
  uint32_t downloadCap = state_.downloadCap;
  // A configured upload rate switches the probe off and leaves both caps as they are.
  if (limits.maxUploadRate != 0) {
    probeState_ = 0;
  } else {
    if (background) {
      // An estimate of 50000 is held to 20000 and one of 4000 raised to 10000, so background
      // downloads neither crowd the line nor stall.
      downloadCap = ClampRange(GetDownloadEstimate(), 10000, 20000);
      uploadCap = ClampRange(GetUploadEstimate(), 7500, 15000);
      // The clamp gave at least 10000, so in probe state 1 the download always drops to 3000 bytes
      // per second. The upload cap becomes 0, the value the foreground branch uses for no cap,
      // which gives uploads the room.
      if (probeState_ == 1) {
        if (downloadCap > 3000) downloadCap = 3000;
        uploadCap = 0;
      }
    } else {
      // No configured rate means no cap: the estimate follows what was sent so far, so as a cap
      // it would hold every later upload at that figure and starve the slower peers.
      uploadCap = 0;
      downloadCap = GetDownloadEstimate();
    }
    state_.uploadCap = uploadCap;
    state_.downloadCap = downloadCap;
    parts.connections->SetUploadCap(uploadCap);
    parts.connections->SetDownloadCap(downloadCap);
  }

  if (!background && limits.maxUploadRate == 0 && limits.newThreshold && IsPeerToPeerOn()) AdaptThreshold(now);

  Quorvane::Net::Conn::ConnStats stats{};
  if (Quorvane::Net::Conn::GetConnectionStats(&stats)) {
    state_.layerReserved = static_cast<uint32_t>(stats.reserved);
    // The order matters: the announce figures below read the connect failures at index 4 and the
    // accept failures at index 5.
    const uint32_t counters[6] = {stats.connectsStarted, stats.movedToClosing, stats.accepted,
                                  stats.listenersOpened, stats.connectFailures, stats.acceptFailures};
    std::memcpy(state_.layerCounters, counters, sizeof counters);
    state_.connectedCount = stats.connected;
    state_.connectingCount = stats.connecting;
    state_.closingCount = stats.closing;
    if (stats.text != nullptr && stats.sequence != state_.layerTextSequence) state_.layerText = stats.text;
    state_.layerTextSequence = stats.sequence;
  }
  int32_t allPrivate = 0, allPublic = 0, inPrivate = 0, inPublic = 0;
  const int32_t all = parts.connections->CountConnections(&allPrivate, &allPublic);
  const int32_t in = parts.connections->CountIncoming(&inPrivate, &inPublic);
  state_.incoming = static_cast<uint32_t>(in);
  // Outgoing is what is left after the incoming ones: 12 connections with 5 incoming make 7
  // outgoing.
  state_.outgoing = static_cast<uint32_t>(all - in);
  state_.incomingPublic = static_cast<uint32_t>(inPublic);
  state_.incomingPrivate = static_cast<uint32_t>(inPrivate);
  state_.outgoingPublic = static_cast<uint32_t>(allPublic - inPublic);
  state_.outgoingPrivate = static_cast<uint32_t>(allPrivate - inPrivate);
  // Second call in this update: the first saw the new rates, this one sees the new connection
  // counts.
  state_.UpdatePeaks();
  connectedPeers_ = state_.outgoing + state_.incoming;
  state_.connectionCount = static_cast<uint32_t>(parts.connections->GetConnectionCount());
  if (state_.activity != kActivityComplete && state_.activity != kActivityError) state_.activity = kActivityRunning;

  {
    ScopedLock hold(sideLock_);
    state_.ApplyAlerts(alerts_);
    state_.trackerFailures = static_cast<uint32_t>(trackerFailures_.load());
    announce_.uploaded = static_cast<int64_t>(state_.uploaded);
    announce_.downloaded = static_cast<int64_t>(state_.downloaded);
    announce_.httpDownloaded = parts.http->GetHttpBytes();
    announce_.left = static_cast<int64_t>(state_.bytesLeft);
    const int64_t figures[9] = {state_.connectionCount,     state_.layerReserved,       state_.peakIncomingPublic,
                                state_.peakOutgoingPublic,  state_.peakIncomingPrivate, state_.peakOutgoingPrivate,
                                state_.trackerFailures,     state_.layerCounters[4],    state_.layerCounters[5]};
    // Entries 0 to 8 come from figures and entries 9 to 14 from zeroCounters 0 to 5. The positions
    // go into the announce, so keep their order.
    for (size_t i = 0; i < 15; ++i) announce_.stats[i] = i < 9 ? figures[i] : state_.zeroCounters[i - 9];
  }
  state_.peerQueueLength = static_cast<uint32_t>(PeerQueueSize());
  state_.connections = parts.connections->GetConnectionInfo(httpEnabled_, parts.http.get());
  state_.ioErrorFlag = storage_->IsIoError();
  state_.writeErrorFlag = storage_->IsWriteError();
  state_.verificationErrorFlag = storage_->IsVerificationError();
  publishDue_ = true;
  if (params.spew) parts.connections->DumpConnectionInfo();

  // Switches HTTP back on for an unfinished download. A timer base that lies ahead of the present
  // time delays this until it is reached.
  if (httpSwitch_->load() == 0 && !complete_ && seconds >= state_.timerBase) httpSwitch_->store(1);
}

// Raises the threshold at once when the highest rate passes it. Lowering it, or pausing HTTP,
// takes a full window of ten samples.
void BTSession::AdaptThreshold(uint32_t now) {
  Parts& parts = *parts_;
  const uint32_t highest = GetMaxDownloadRate();
  if (highest > static_cast<uint32_t>(directDownloadThreshold_)) {
    directDownloadThreshold_ = static_cast<int32_t>(parts.http->SetThreshold(highest));
    return;
  }
  const int32_t httpRate = parts.http->GetHttpRate();
  ThresholdWindow& window = Window();
  ScopedLock hold(window.lock);
  // The window is dropped when HTTP is idle or when the last sample is 2 seconds old or more, so a
  // mean never mixes rates from before and after a gap.
  if (httpRate <= 0 || (window.count > 0 && now - window.lastSample > 1999)) {
    window.count = 0;
    if (httpRate <= 0) return;
  }
  // Samples lie at least half a second apart, so a full window covers 4.5 seconds or more.
  // Sessions share the window, and a sample from one makes the others wait too.
  if (window.count > 0 && now - window.lastSample < 500) return;
  if (window.count < 10) {
    window.samples[window.count++] = highest;
    window.lastSample = now;
  }
  if (window.count < 10) return;
  uint64_t sum = 0;
  for (const uint32_t sample : window.samples) sum += sample;
  const uint64_t mean = sum / 10;
  uint64_t squares = 0;
  for (const uint32_t sample : window.samples) {
    const int64_t deviation = static_cast<int64_t>(sample) - static_cast<int64_t>(mean);
    squares += static_cast<uint64_t>(deviation * deviation);
  }
  // Standard deviation in whole numbers. Samples switching between 100 and 110 have a mean of 105
  // and squares of 250 in all; a tenth of that is 25, and the root is 5, which counts as steady
  // below.
  const uint64_t deviation = static_cast<uint64_t>(std::sqrt(static_cast<double>(squares / 10)));
  // Empties the window whatever the outcome, so the next decision rests on ten new samples.
  window.count = 0;
  const int64_t peerShare = static_cast<int64_t>(state_.downloadRate) - httpRate;
  if (peerShare > 10240) {
    // The two shares add up to the whole download rate, so the pause is that rate divided by
    // 12500, in milliseconds: 5000000 bytes per second gives 400. Tick keeps HTTP off for that
    // long.
    pauseLength_ = static_cast<uint32_t>((static_cast<int64_t>(httpRate) + peerShare) * 1000 / 12500000);
    pauseStart_ = now;
    // Lowers the threshold only if the samples hardly varied, so a short dip in the rate doesn't
    // pull it down.
    if (deviation <= 9 && highest < static_cast<uint32_t>(directDownloadThreshold_)) {
      directDownloadThreshold_ = static_cast<int32_t>(parts.http->SetThreshold(highest));
    }
    report_.UpdatePauseRange(static_cast<int32_t>(pauseLength_));
  }
}

// Reached from Init, when the storage check finds everything present, and from TakeNewPieces
// during the run. In Init the tracker is the only network part built so far, so this must not use
// the others.
void BTSession::OnDownloadComplete() {
  complete_ = true;
  // The next tick's status update publishes the end: the owner hears of it then, not a whole
  // update interval later.
  nextStatusUpdate_ -= static_cast<uint32_t>(params_->updateInterval);
  state_.activity = kActivityComplete;
  state_.percentDone = 100.0f;
  state_.done = 1;
  peerLog_.WriteLine("Download completed");
  // "Path" is the only value the engine keeps under the download's key.
  if (downloadMode_ == 1) ZRegDeleteValue(RegistryKey().c_str(), "Path", kRegistryUser);
}

// Refreshes the HTTP figure under both locks and releases them before calling the owner, so the
// callback can call back into the session without blocking on them.
void BTSession::PublishState() {
  {
    ScopedLock status(statusLock_);
    ScopedLock hold(sideLock_);
    state_.httpRateFigure = httpHistory_.Figure();
  }
  // -1 means undecided. It is settled once, as soon as the public and the local address are both
  // known, and later address changes don't alter it.
  if (report_.behindNat == -1 && !state_.publicAddress.empty() && !state_.localAddress.empty()) {
    report_.behindNat = state_.publicAddress != state_.localAddress ? 1 : 0;
  }
  if (progress_ != nullptr) progress_(state_, user_);
}

// Only stores the values; SelectSpeedProfile applies them in the next round. Init reads the same
// array when it builds the selector, so values set before Init count as well.
void BTSession::SetPieceThresholds(int32_t first, int32_t second) {
  ScopedLock hold(sideLock_);
  pendingThresholds_[0] = first;
  pendingThresholds_[1] = second;
  thresholdsPending_ = true;
}

// Works out how many bytes each of the three groups has in all and how many are done. The last
// piece is passed with its own size because it is usually shorter: 2.5 MiB in pieces of 1 MiB ends
// with one of 0.5 MiB.
void BTSession::UpdateGroups() {
  Parts& parts = *parts_;
  if (!parts.picker) return;
  const uint32_t count = parts.store.GetPieceCount();
  if (count == 0) return;
  const uint64_t lastSize = parts.store.GetPieceSize(count - 1);
  const PieceSelector::GroupBytes totals = parts.picker->GroupTotals(pieceLength_, lastSize);
  const PieceSelector::GroupBytes done = parts.picker->GroupDone(totals, pieceLength_, count - 1, lastSize);
  for (int group = 0; group < 3; ++group) {
    // Negative figures are shown as 0; converted to unsigned they would be huge.
    state_.groupSize[group] = static_cast<uint64_t>(totals[group] > 0 ? totals[group] : 0);
    state_.groupDone[group] = static_cast<uint64_t>(done[group] > 0 ? done[group] : 0);
  }
}

bool BTSession::RequestSpeedMode(int32_t mode) { return modes_.Request(mode, *params_); }

void BTSession::SelectSpeedProfile() {
  Parts& parts = *parts_;
  bool thresholds = false;
  int32_t first = 0, second = 0;
  {
    // The values are copied out and sideLock_ is released before statusLock_ is taken, which keeps
    // to the lock order used elsewhere.
    ScopedLock hold(sideLock_);
    if (thresholdsPending_) {
      thresholdsPending_ = false;
      thresholds = true;
      first = pendingThresholds_[0];
      second = pendingThresholds_[1];
    }
  }
  if (thresholds) {
    // statusLock_ covers the group figures that UpdateGroups writes into state_, and the meter
    // lock covers the change to the selector.
    ScopedLock hold(statusLock_);
    ScopedLock meters(MeterLock());
    parts.picker->SetThresholds(first, second);
    UpdateGroups();
  }
  const SpeedModeChange change = modes_.Select(*params_, *settings_, &directDownloadThreshold_);
  if (!change.switched) return;
  currentMode_ = modes_.Current();
  ApplySocketBufferSizes(change.sockets);
  const ProfileLimits limits = ReadProfileLimits(*params_);
  {
    // All four limits change under one hold of the meter lock, so no mix of the old and new
    // profile is used in between.
    ScopedLock hold(MeterLock());
    parts.unchoker->SetMaxUploads(limits.maxUploads);
    parts.unchoker->SetMinUploads(limits.minUploads);
    parts.downloader->SetMaxRequests(limits.maxRequests);
    parts.downloader->SetRequestBacklog(limits.requestBacklog);
  }
  parts.connections->SetMaxAllowIn(static_cast<uint32_t>(limits.maxAllowIn));
  // Needs the limit set on the line above, since it closes the connections beyond it.
  if (change.closeAboveMaxAllowIn) parts.connections->ApplyMaxAllowIn();
  if (change.announceSoon) parts.tracker->AnnounceNow();
  parts.http->SetThreshold(static_cast<uint32_t>(directDownloadThreshold_));
  ScopedLock hold(statusLock_);
  state_.speedMode = change.newMode;
}

// Called from the storage check inside Init, before Run starts. Returning false ends the check,
// and Init then reports a stop and not an error.
bool BTSession::OnPieceChecked(uint32_t piece) {
  StorageWrapper& store = parts_->store;
  state_.newPieces.push_back(static_cast<int32_t>(piece));
  const uint32_t count = store.GetPieceCount();
  // 2000 pieces give a stride of 4, so pieces 0, 4, 8 and so on are published, and the last one as
  // well. Below 500 pieces every piece is published; that test must come first, because the stride
  // would be 0 and the remainder a division by zero.
  if (count < kCheckPublications || piece % (count / kCheckPublications) == 0 || piece + 1 == count) {
    state_.bytesLeft = store.GetBytesLeft();
    state_.UpdatePercent(state_.bytesLeft, store.GetTotalSize());
    PublishState();
    // Slows the check in the background, but only at published pieces: about 500 of them add some
    // two minutes.
    if (currentMode_.load() == kSpeedModeBackground) Quorvane::Thread::Sleep(250);
  }
  return !IsStopFlagSet();
}

bool BTSession::OnBytesChecked(uint64_t count) {
  // Pauses only when the count falls exactly on a multiple of the stride, which makes the rest far
  // rarer than one for each call.
  if (currentMode_.load() == kSpeedModeBackground && count % kBackgroundCheckStride == 0) Quorvane::Thread::Sleep(10);
  return !IsStopFlagSet();
}

}  // namespace Downloader
