/*
 * Holds the session state that several threads share: the peer queue, the peer filter, alerts,
 * announce figures, wake-ups and the teardown. peerQueueLock_ guards the queue and ready_,
 * sideLock_ the small fields, and statusLock_ the published state. Some calls, such as RenewPeerId
 * and ApplyDirectServers, only leave a request under sideLock_ to be acted on later. Shutdown runs
 * once and releases the parts in a fixed order, because some of them use others.
 */
#include "Downloader/BTSession.h"

#include <arpa/inet.h>

#include <chrono>
#include <cstring>

#include "Downloader/Conn.h"
#include "Downloader/FolderClaim.h"
#include "Downloader/PeerId.h"
#include "Downloader/RegionServerTable.h"
#include "Downloader/TextUtil.h"
#include "Quorvane/Sys/Time.h"
#include "Session/BTSessionParts.h"
#include "Session/SessionClaims.h"

namespace Downloader {

using Quorvane::STL::String;
using Quorvane::Thread::ScopedLock;

namespace {

// The house blocks of the peer filter. The first is the maker's own network: 64 addresses,
// its base a setting (none by default).
BTSession::HouseBlock gHouseBlocks[4] = {};
Quorvane::Thread::Mutex gHouseLock;

bool InHouseBlock(uint32_t hostOrder) {
  ScopedLock hold(gHouseLock);
  for (const auto& block : gHouseBlocks) {
    // A zero base ends the table, so entries after a gap are ignored.
    if (block.base == 0) break;
    // A block covers 2^exponent addresses: base 1024 with exponent 6 ends at 1087. The 64-bit sum
    // cannot wrap for a block at the top of the range, and the mask keeps the shift below 32.
    const uint64_t last = static_cast<uint64_t>(block.base) + (uint64_t{1} << (block.exponent & 31)) - 1;
    if (hostOrder >= block.base && hostOrder <= last) return true;
  }
  return false;
}

}  // namespace

void BTSession::SetHouseBlocks(const HouseBlock* blocks, size_t count) {
  ScopedLock hold(gHouseLock);
  // All four entries are rewritten: a null or short list clears the rest, and blocks past the
  // fourth are ignored.
  for (size_t i = 0; i < 4; ++i) gHouseBlocks[i] = (blocks != nullptr && i < count) ? blocks[i] : HouseBlock{0, 0};
}

BTSession::BTSession(ProgressHook progress, LogHook log, ChoosePathHook chooseFile, ChoosePathHook chooseFolder,
                     int32_t downloadMode, CReportParameter& report, PortReadyHook portReady, UpnpHook upnp, void* user)
    : progress_(progress),
      log_(log),
      chooseFile_(chooseFile),
      chooseFolder_(chooseFolder),
      user_(user),
      params_(&GetDownloadParams()),
      parts_(std::make_unique<Parts>()),
      downloadMode_(downloadMode),
      portReady_(portReady),
      upnp_(upnp),
      report_(report) {}

BTSession::~BTSession() {
  // Does nothing if the owner has already shut the session down.
  Shutdown();
  ClearThresholdReceiver(this);
}

void BTSession::SetLogPrefix(const char* prefix) {
  ScopedLock hold(sideLock_);
  logPrefix_ = prefix ? prefix : "";
}

String BTSession::Prefixed(const char* text) const {
  ScopedLock hold(sideLock_);
  String line = logPrefix_;
  line += text;
  return line;
}

void BTSession::LogToApplication(const char* text) {
  if (log_ == nullptr || text == nullptr) return;
  String line;
  {
    ScopedLock hold(sideLock_);
    line = Prefixed(text);
  }
  log_(line.c_str(), user_);
}

bool BTSession::IsReady() {
  ScopedLock hold(peerQueueLock_);
  return ready_;
}

void BTSession::QueuePeer(const char* address, int32_t port, bool atFront) {
  if (address == nullptr || port <= 0 || port > 65535) return;
  ScopedLock hold(peerQueueLock_);
  QueuedPeer peer{address, port, {}};
  if (atFront) {
    peerQueue_.push_front(peer);
  } else {
    peerQueue_.push_back(peer);
  }
  peerQueueLength_ = peerQueue_.size();
}

void BTSession::AppendPeers(const Quorvane::STL::Vector<PeerAddress>& peers) {
  ScopedLock hold(peerQueueLock_);
  for (const PeerAddress& peer : peers) {
    if (peer.port <= 0 || peer.port > 65535) continue;
    peerQueue_.push_back(QueuedPeer{peer.address, peer.port, peer.peerId});
  }
  peerQueueLength_ = peerQueue_.size();
}

// Reads the atomic copy of the length that the queue functions refresh under peerQueueLock_, so no
// lock is needed here.
size_t BTSession::PeerQueueSize() { return peerQueueLength_.load(); }

// Uses up one queued peer per call. When the connections are full it returns before touching the
// queue, so the peer keeps its place.
void BTSession::RequestMorePeers() {
  ScopedLock hold(peerQueueLock_);
  if (!ready_ || IsStopFlagSet() || peerQueue_.empty() || !parts_->connections) return;
  if (parts_->connections->IsFull(connectedPeers_.load())) return;
  const QueuedPeer peer = peerQueue_.front();
  const int32_t simultaneous = ReadProfileLimits(*params_).maxSimultaneous;
  const uint32_t times = simultaneous > 0 ? static_cast<uint32_t>(simultaneous) : 1;
  // All attempts go to the same peer: a setting of 3 dials it three times, and zero or a negative
  // setting dials once.
  for (uint32_t i = 0; i < times; ++i) {
    parts_->connections->ConnectToPeer(peer.address.c_str(), static_cast<uint16_t>(peer.port));
  }
  peerQueue_.pop_front();
  peerQueueLength_ = peerQueue_.size();
}

// Returns true for an address to be refused; it arrives in network byte order. Seed rules consult
// the region server table and peer rules the house blocks. Setting both the exclude and the only
// flag of a pair refuses every address.
bool BTSession::IsFiltered(uint32_t address) {
  const uint32_t host = ntohl(address);
  const DownloadParams& params = *params_;
  if (params.excludeHouseSeeds || params.onlyHouseSeeds) {
    const bool server = GetRegionServerTable().IsServerAddress(host);
    if (params.excludeHouseSeeds && server) return true;
    if (params.onlyHouseSeeds && !server) return true;
  }
  if (params.excludeHousePeers && InHouseBlock(host)) return true;
  if (params.onlyHousePeers && !InHouseBlock(host)) return true;
  return false;
}

bool BTSession::IsLocalPeer(const String& peerId) {
  bool local;
  {
    ScopedLock hold(sideLock_);
    const auto found = localPeers_.find(peerId);
    // The entry must hold exactly 1; a known peer with another value is not local. The lock is
    // released before the log line is built and written.
    local = found != localPeers_.end() && found->second == 1;
  }
  String line = "Bonjour IsPeerByDNSSD ";
  line += BytesToHex(peerId.data(), peerId.size());
  line += local ? " returns true" : " returns false";
  peerLog_.WriteLevel(2, line.c_str());
  return local;
}

void BTSession::OnPeerInterested() {
  peerInterestSeen_ = true;
  int32_t slow = 1;
  // The exchange succeeds for one caller only, so concurrent calls reset the timer base once for
  // each time the probe state is 1.
  if (probeState_.compare_exchange_strong(slow, 2)) {
    ScopedLock hold(sideLock_);
    timerBaseReset_ = true;
  }
}

uint32_t BTSession::DownloadRate() {
  if (!parts_->downloadMeter) return 0;
  ScopedLock hold(MeterLock());
  const double rate = parts_->downloadMeter->GetRate();
  // Converting a double outside the range of uint32_t is undefined in C++, so both ends are
  // clamped first.
  return rate <= 0 ? 0 : rate >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(rate);
}

uint32_t BTSession::UploadRate() { return DownloadRate(); }

// Which lock guards the meters depends on whether a connection manager exists. Callers must fetch
// it for each use and not keep the reference across Shutdown, which destroys the manager.
Quorvane::Thread::Mutex& BTSession::MeterLock() {
  return parts_->connections ? parts_->connections->Lock() : meterLock_;
}

void BTSession::WakeSession() {
  std::lock_guard<std::mutex> hold(wakeLock_);
  woken_ = true;
  wake_.notify_one();
}

void BTSession::WaitForWork(uint32_t milliseconds) {
  std::unique_lock<std::mutex> hold(wakeLock_);
  // The flag keeps a wake-up that came before the wait, and the predicate ignores spurious ones.
  // Several wake-ups before one wait merge into one.
  wake_.wait_for(hold, std::chrono::milliseconds(milliseconds), [this] { return woken_; });
  woken_ = false;
}

bool BTSession::IsPeerToPeerOn() const { return p2pSwitch_ != nullptr && p2pSwitch_->load() != 0; }

void BTSession::AddAlert(int alert) {
  ScopedLock hold(sideLock_);
  alerts_.Add(alert);
}

void BTSession::RemoveAlert(int alert) {
  ScopedLock hold(sideLock_);
  alerts_.Remove(alert);
}

bool BTSession::HasAlert(int alert) {
  ScopedLock hold(sideLock_);
  return alerts_.Contains(alert);
}

AlertList BTSession::Alerts() {
  ScopedLock hold(sideLock_);
  return alerts_;
}

void BTSession::RenewPeerId() {
  ScopedLock hold(sideLock_);
  renewPeerId_ = true;
}

void BTSession::RenewPeerIdIfAsked() {
  ScopedLock hold(sideLock_);
  if (!renewPeerId_) return;
  renewPeerId_ = false;
  // Id and key change together under sideLock_, so GetAnnounceFigures, which copies both in one
  // hold, cannot pair a new id with an old key.
  MakePeerId(peerId_, &trackerKey_, peerIdSeed_.c_str());
}

void BTSession::SetPublicAddress(const String& address) {
  ScopedLock hold(sideLock_);
  publicAddress_ = address;
}

void BTSession::CountTrackerFailure() { ++trackerFailures_; }

void BTSession::SetTrackerProblem(const String& text) {
  ScopedLock hold(sideLock_);
  trackerProblem_ = text;
}

void BTSession::GetAnnounceFigures(AnnounceFigures* out) {
  ScopedLock hold(sideLock_);
  std::memcpy(out->peerId, peerId_, sizeof peerId_);
  out->key = trackerKey_;
  out->port = listenPort_;
  out->firewallChecked = firewallChecked_;
  out->uploaded = static_cast<int64_t>(announce_.uploaded);
  out->downloaded = static_cast<int64_t>(announce_.downloaded);
  out->httpDownloaded = announce_.httpDownloaded;
  out->left = announce_.left;
  for (size_t i = 0; i < 15; ++i) out->stats[i] = announce_.stats[i];
}

// Keeps a count, then sum and sum of squares for each time, enough for mean and variance without
// storing samples. Connect times of 10 and 20 give 2, 30 and 500: mean 15, variance 250 - 225 =
// 25. The cast comes before the product, which would overflow 32 bits from 65536 on.
void BTSession::RecordAnnounceTimes(uint32_t connect, uint32_t response) {
  ScopedLock hold(sideLock_);
  announceTimes_[0] += 1;
  announceTimes_[1] += connect;
  announceTimes_[2] += static_cast<uint64_t>(connect) * connect;
  announceTimes_[3] += response;
  announceTimes_[4] += static_cast<uint64_t>(response) * response;
}

void BTSession::GetAnnounceTimes(uint64_t out[5]) {
  ScopedLock hold(sideLock_);
  std::memcpy(out, announceTimes_, sizeof announceTimes_);
}

// Only records the request; a second call before it is picked up replaces the first list and
// threshold.
void BTSession::ApplyDirectServers(const Quorvane::STL::Vector<ServerEntry>& servers, int32_t threshold) {
  ScopedLock hold(sideLock_);
  serversPending_ = true;
  pendingServers_ = servers;
  pendingThreshold_ = threshold;
}

void BTSession::RecordHttpRate(uint64_t bitsPerSecond) {
  ScopedLock hold(sideLock_);
  httpHistory_.Record(bitsPerSecond);
}

bool BTSession::StartedAnnounceSent() { return parts_->tracker && parts_->tracker->StartedSent(); }

// These three queries answer false while there is no storage, which includes the time after
// Shutdown, so errors have to be read before it.
bool BTSession::IsIoErrorRaised() const { return storage_ != nullptr && storage_->IsIoError(); }
bool BTSession::IsWriteErrorRaised() const { return storage_ != nullptr && storage_->IsWriteError(); }
bool BTSession::IsVerificationErrorRaised() const { return storage_ != nullptr && storage_->IsVerificationError(); }

DownloadState BTSession::CopyState() {
  ScopedLock hold(statusLock_);
  return state_;
}

void BTSession::Shutdown() {
  if (shutDown_) return;
  shutDown_ = true;
  // The last state is published while the parts still exist.
  if (initStarted_) PublishState();
  if (upnp_ != nullptr && initStarted_) upnp_("", -1, user_);
  {
    // RequestMorePeers checks ready_ and connects under this lock, so taking it here waits out a
    // running call and turns later ones away before the connections close.
    ScopedLock hold(peerQueueLock_);
    ready_ = false;
  }
  Parts& parts = *parts_;
  // The HTTP requests end on the main loop meanwhile, also those whose servers went silent.
  if (parts.http) parts.http->Cancel();
  ShutdownDiscovery();
  if (parts.connections) parts.connections->Shutdown();
  // The tracker's announce threads reach the connection manager: they go first.
  parts.tracker.reset();
  parts.http.reset();
  parts.connections.reset();
  parts.downloader.reset();
  parts.unchoker.reset();
  parts.estimator.reset();
  parts.picker.reset();
  // Cleared before parts.storage goes, so the error queries find null and not a pointer to
  // destroyed storage.
  storage_ = nullptr;
  parts.storage.reset();
  parts.uploadMeter.reset();
  parts.downloadMeter.reset();
  parts.p2pDownloadMeter.reset();
  parts.localDownloadMeter.reset();
  parts.localUploadMeter.reset();
  parts.fastUploadMeter.reset();
  parts.fastDownloadMeter.reset();
  // The folder claim goes last, after the storage is gone, so it stays held for as long as this
  // session has storage open.
  ReleaseClaim(&folderClaim_);
}

}  // namespace Downloader
