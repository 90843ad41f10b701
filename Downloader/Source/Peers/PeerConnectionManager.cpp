/*
 * Keeps the table of a session's peer connections: it listens, dials, admits or refuses peers,
 * checks handshakes and paces uploads. Network events enter through OnNetworkEvent; a connect adds
 * a PeerConnection, a close only closes it, and data goes into an inbox per handle under a lock of
 * its own. PumpAll then lets each connection work through its inbox and deletes the closed ones.
 * Deletion happens under lock_, so a pointer from the table is good only while that lock is held.
 * Shutdown turns new events away and waits for running ones before it empties the table.
 */
#include "Downloader/PeerConnectionManager.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "Downloader/DownloadCoordinator.h"
#include "Downloader/PeerConnection.h"
#include "Downloader/PeerSession.h"
#include "Downloader/PieceHelper.h"
#include "Downloader/SessionStorage.h"
#include "Downloader/TextUtil.h"
#include "Downloader/UnchokeScheduler.h"
#include "Quorvane/Sys/Thread.h"
#include "Quorvane/Sys/Time.h"
#include "Util/CoreObject.h"

namespace Downloader {

namespace Conn = Quorvane::Net::Conn;
using Quorvane::STL::String;
using Quorvane::STL::Vector;
using Quorvane::Thread::ScopedLock;

namespace {

constexpr uint32_t kDialTimeout = 12500;         // ms
// Compared with <=, so a new attempt gets through from exactly 60 seconds on, and after a failure
// from exactly 600 seconds on.
constexpr uint32_t kDialRetryAge = 59999;        // ms an attempt in progress holds back another
constexpr uint32_t kFailedDialAge = 599999;      // ms a failed attempt holds back another
constexpr uint32_t kHistoryKeptSeconds = 15;

// The live managers: an event whose context is not among them is ignored.
struct Registry {
  Quorvane::Thread::Mutex lock;  // guards managers; taken and released before any manager's lock
  Quorvane::STL::Vector<PeerConnectionManager*> managers;
};
Registry& TheRegistry() {
  // Built on first use, which C++ guarantees to happen once even when two threads arrive together.
  static Registry registry;
  return registry;
}

uint32_t Now() { return Quorvane::Time::GetMonotonicSeconds(); }

String DottedAddress(uint32_t address) {
  Quorvane::Net::Address made;
  Conn::MakeAddress(address, 0, &made);
  char text[64];
  Conn::AddressToText(&made, text, sizeof text);
  String dotted(text);
  // The text was made with port 0, and cutting at the colon leaves the bare address.
  const size_t colon = dotted.find(':');
  if (colon != String::npos) dotted.resize(colon);
  return dotted;
}

String AddressText(uint32_t address, uint16_t port) {
  char text[80];
  std::snprintf(text, sizeof text, "%s:%u", DottedAddress(address).c_str(), static_cast<unsigned>(port));
  return String(text);
}

String IpOf(const String& addressText) {
  // Searches from the end, so only the port is cut off. A text without a colon comes back whole.
  const size_t colon = addressText.rfind(':');
  return colon == String::npos ? addressText : addressText.substr(0, colon);
}

}  // namespace

PeerConnectionManager::PeerConnectionManager(PeerSession& session, DownloadCoordinator& coordinator,
                                             UnchokeScheduler& scheduler, const PeerManagerSettings& settings)
    : session_(session), coordinator_(coordinator), scheduler_(scheduler), settings_(settings) {
  httpRow_.address = kHttpRowAddress;
  httpRow_.outgoing = 1;
  httpRow_.peerCompletion = 1.0;
  // Registered last: until then OnNetworkEvent refuses events for this manager, so none can meet
  // fields that are not yet set.
  Registry& registry = TheRegistry();
  ScopedLock hold(registry.lock);
  registry.managers.push_back(this);
}

PeerConnectionManager::~PeerConnectionManager() {
  {
    // Once the entry is gone no new event gets in. The scope ends before Shutdown takes lock_,
    // because the registry lock is not held together with a manager's lock.
    Registry& registry = TheRegistry();
    ScopedLock hold(registry.lock);
    auto& managers = registry.managers;
    managers.erase(std::remove(managers.begin(), managers.end(), this), managers.end());
  }
  Shutdown();
}

bool PeerConnectionManager::StartListening(uint16_t port, bool allowIncoming) {
  allowIncoming_ = allowIncoming;
  // Without incoming connections the session's own port stays free for a peer that uses it.
  const uint16_t listenOn = allowIncoming ? port : static_cast<uint16_t>(port + 1);
  // On failure the port and listening_ keep their old values.
  if (!Conn::Listen(listenOn, &OnNetworkEvent, this, false)) return false;
  ScopedLock hold(lock_);
  listenPort_ = listenOn;
  listening_ = true;
  return true;
}

void PeerConnectionManager::RestartListening() {
  ScopedLock hold(lock_);
  Conn::SetListening(listenPort_, true, false);
  const uint16_t again = allowIncoming_ ? listenPort_.load() : static_cast<uint16_t>(listenPort_ + 1);
  if (Conn::Listen(again, &OnNetworkEvent, this, false)) {
    listenPort_ = again;
    listening_ = true;
  }
  // Cleared last, and even when Listen failed: events and dials were turned away until now, and
  // outgoing connections need no listener.
  stopped_ = false;
}

void PeerConnectionManager::Shutdown() {
  {
    // Released before the wait below. An event in progress may need lock_ to finish, and waiting
    // for it with the lock held would never end.
    ScopedLock hold(lock_);
    stopped_ = true;
    if (listening_) {
      listening_ = false;
      Conn::SetListening(listenPort_, false, true);
    }
  }
  // Tells the layer to let go of this context before the wait, which then only has to see out the
  // events already counted.
  if (session_.IsPeerToPeerOn()) Conn::DetachContext(this);
  while (callbacksInProgress_.load() != 0) Quorvane::Thread::Sleep(10);
  // Runs after the last event has left, so none can add a connection behind it. A second Shutdown,
  // such as the destructor's, finds an empty table.
  CloseAll();
}

// The caller holds lock_ and takes the table entry out itself. The inbox goes first, so that
// OnData drops late bytes for the handle; then the coordinator and the scheduler let go of the
// connection, and only then is it freed.
void PeerConnectionManager::Destroy(PeerConnection* connection) {
  {
    ScopedLock inbox(inboxLock_);
    inboxes_.erase(connection->Handle());
  }
  ReleaseDownload(*connection);
  scheduler_.RemoveConnection(*connection);
  CoreDelete(connection, "PeerConnection");
}

void PeerConnectionManager::CloseAll() {
  ScopedLock hold(lock_);
  for (auto& entry : connections_) {
    entry.second->Close();
    Destroy(entry.second);
  }
  // Until here the table still holds pointers to deleted objects, which lock_ keeps from other
  // threads.
  connections_.clear();
  dials_.clear();
}

bool PeerConnectionManager::OnNetworkEvent(Conn::ConnId handle, const Quorvane::Net::Address*, int event,
                                           void* context, const uint8_t* data, uint32_t* length) {
  auto* manager = static_cast<PeerConnectionManager*>(context);
  {
    Registry& registry = TheRegistry();
    ScopedLock hold(registry.lock);
    const auto& managers = registry.managers;
    if (std::find(managers.begin(), managers.end(), manager) == managers.end()) return false;
    // Counted while the manager is surely alive: its destructor leaves the registry first.
    manager->callbacksInProgress_.fetch_add(1);
  }
  // A shutdown sets the flag before it waits for the count: either it sees this event, or this
  // event sees the flag.
  if (manager->stopped_) {
    manager->callbacksInProgress_.fetch_sub(1);
    return false;
  }
  switch (event) {
    case Conn::kEventConnected:
      manager->OnConnected(handle);
      break;
    case Conn::kEventClosed:
    case Conn::kEventConnectFailed:
      manager->OnClosed(handle);
      break;
    case Conn::kEventData:
      // A null length counts as 0, and OnData ignores empty input.
      manager->OnData(handle, data, length != nullptr ? *length : 0);
      break;
    default:
      break;
  }
  // The last use of the manager: once the count is back at 0, a waiting Shutdown goes on and the
  // object may be deleted.
  manager->callbacksInProgress_.fetch_sub(1);
  return event >= Conn::kEventConnected && event <= Conn::kEventData;
}

void PeerConnectionManager::OnConnected(Conn::ConnId handle) {
  ScopedLock hold(lock_);
  // Asked again under the lock, since a shutdown may have begun while this event waited for it.
  if (stopped_) return;
  Quorvane::Net::Address addresses[2] = {};
  Conn::GetAddresses(handle, addresses);
  uint16_t port = 0;
  const uint32_t address = Conn::AddressToIp(&addresses[0], &port);
  // Refuses filtered addresses, a full table and a handle that is already in it. With maxAllowIn
  // 55 the 56th connection is closed here.
  if (session_.IsFiltered(address) || connections_.size() >= settings_.maxAllowIn || connections_.count(handle) != 0) {
    if (!Conn::IsClosed(handle)) Conn::Close(handle);
    return;
  }
  connections_[handle] = CoreNew<PeerConnection>("PeerConnection", *this, handle);
  // Taken inside lock_, the same order as in Destroy. Taking the two the other way round elsewhere
  // could deadlock.
  ScopedLock inbox(inboxLock_);
  // Creates the empty inbox; OnData drops bytes for a handle that has none.
  inboxes_[handle];
}

void PeerConnectionManager::OnClosed(Conn::ConnId handle) {
  ScopedLock hold(lock_);
  if (stopped_) return;
  const auto found = connections_.find(handle);
  // Only closed here. PumpAll or ApplyMaxAllowIn removes and deletes it later.
  if (found != connections_.end()) found->second->Close();
}

void PeerConnectionManager::OnData(Conn::ConnId handle, const uint8_t* data, uint32_t length) {
  if (data == nullptr || length == 0) return;
  {
    // Uses only the inbox lock, so arriving bytes need not wait for a PumpAll that holds lock_ for
    // its whole round.
    ScopedLock hold(inboxLock_);
    const auto found = inboxes_.find(handle);
    if (found == inboxes_.end()) return;
    found->second.insert(found->second.end(), data, data + length);
  }
  // Called after the inbox lock is released, so the woken session can take the bytes at once.
  session_.WakeSession();
}

bool PeerConnectionManager::TakeInput(Conn::ConnId handle, Vector<uint8_t>* into) {
  ScopedLock hold(inboxLock_);
  const auto found = inboxes_.find(handle);
  if (found == inboxes_.end() || found->second.empty()) return false;
  // The buffers change places: the wire's old one, emptied, takes the next bytes.
  into->swap(found->second);
  found->second.clear();
  return true;
}

void PeerConnectionManager::ConnectToPeer(const char* host, uint16_t port) {
  if (stopped_) return;
  const uint32_t address = Conn::ResolveAddress(host);
  if (address == 0) return;
  if (address == Conn::ResolveAddress(nullptr) && port == listenPort_) return;
  if (session_.IsFiltered(address)) return;
  const String text = AddressText(address, port);
  LogWriter& log = session_.PeerLog();
  {
    ScopedLock hold(lock_);
    const String ip = IpOf(text);
    // Compared without the port, so a peer marked dirty on one port is not dialled on another
    // either.
    for (const String& dirty : dirtyPeers_) {
      if (dirty == ip) return;
    }
  }
  Quorvane::Net::Address remote;
  Conn::MakeAddress(address, port, &remote);
  // Where several connections to one peer are allowed, the dial history is not asked, as it would
  // hold back the second one. These dials pass 0 in place of kDialTimeout.
  if (settings_.maxSimultaneous > 1) {
    Dial(remote, text, 0);
    log.WriteLine(("attempting to connect to " + text).c_str());
  }
  int status = 0;
  uint32_t time = 0;
  if (Conn::LookupAddressStatus(address, port, &status, &time)) {
    // Unsigned subtraction gives the right age even when the millisecond counter has wrapped in
    // between.
    const uint32_t age = Quorvane::Time::GetMonotonicMilliseconds() - time;
    // The history is the whole process's: another session's dial still under way connects only
    // that session, so only a dial of our own holds this one back.
    if (status == Conn::kAddressConnectStarted && age <= kDialRetryAge && IsDialling(text)) {
      log.WriteLine((" - already trying to connect to " + text).c_str());
      return;
    }
    // Unlike a dial under way, a failure holds this one back whichever session ran into it.
    if (status == Conn::kAddressConnectFailed && age <= kFailedDialAge) {
      log.WriteLine((" - previously failed to connect to " + text).c_str());
      return;
    }
  }
  // The time-out goes with this connect alone: the layer's shared setting is for other threads too.
  Dial(remote, text, kDialTimeout);
  log.WriteLine(("attempting to connect to " + text).c_str());
}

void PeerConnectionManager::Dial(const Quorvane::Net::Address& remote, const String& text, uint32_t timeout) {
  // Not under the lock: a connect that completes at once runs its event on this thread.
  const Conn::ConnId handle = Conn::ConnectAddressNow(&remote, &OnNetworkEvent, this, nullptr, 0, timeout);
  // No connection was started, so there is nothing to remember.
  if (handle == 0) return;
  ScopedLock hold(lock_);
  // The answer may have come before this line. Such an entry does no harm, because IsDialling
  // drops it on its next walk.
  dials_[handle] = text;
}

bool PeerConnectionManager::IsDialling(const String& text) {
  ScopedLock hold(lock_);
  bool dialling = false;
  // Goes on to the end even after a match, so that each call clears out all the answered dials.
  for (auto dial = dials_.begin(); dial != dials_.end();) {
    // Answered: admitted to the table, or closed (failed, refused, or its slot long reused).
    if (connections_.count(dial->first) != 0 || Conn::IsClosed(dial->first)) {
      dial = dials_.erase(dial);
      continue;
    }
    dialling = dialling || dial->second == text;
    ++dial;
  }
  return dialling;
}

bool PeerConnectionManager::PumpAll() {
  // Held for the whole round. The connections call back into CheckHandshake, BroadcastHave and
  // AddDirtyPeer, which use the table and the dirty list without locking and count on this.
  ScopedLock hold(lock_);
  for (auto entry = connections_.begin(); entry != connections_.end();) {
    if (session_.IsStopping()) break;
    PeerConnection* connection = entry->second;
    if (!connection->PumpConnection() && session_.Storage().HasErrorFlag()) return false;
    if (connection->IsClosed()) {
      // Taken before Destroy, as it reads the upload and download halves. The copy lets
      // GetConnectionInfo go on showing the peer for a while.
      ConnectionInfo row = connection->GetInfo();
      row.closed = 1;
      history_.push_back(row);
      entry = connections_.erase(entry);
      Destroy(connection);
      continue;
    }
    ++entry;
  }
  // The signed difference stays right when the clock wraps: with the end at 100, a time of 98
  // gives -2 and waits, while 105 gives 5 and serves.
  if (throttled_ && static_cast<int32_t>(Now() - throttleEnd_) >= 0) ServeSlowestUploads();
  return true;
}

void PeerConnectionManager::Rechoke() {
  ScopedLock hold(lock_);
  scheduler_.Rechoke();
}

void PeerConnectionManager::SetUploadCap(uint32_t bytesPerSecond) {
  ScopedLock hold(lock_);
  settings_.uploadCap = bytesPerSecond;
}

void PeerConnectionManager::SetDownloadCap(uint32_t bytesPerSecond) {
  ScopedLock hold(lock_);
  settings_.downloadCap = bytesPerSecond;
}

void PeerConnectionManager::SetMaxAllowIn(uint32_t value) {
  ScopedLock hold(lock_);
  // Connections above the new limit stay until ApplyMaxAllowIn is called; until then only new ones
  // are refused.
  settings_.maxAllowIn = value;
}

void PeerConnectionManager::ApplyMaxAllowIn() {
  ScopedLock hold(lock_);
  if (connections_.size() <= settings_.maxAllowIn) return;
  Vector<PeerConnection*> byAge;
  for (auto& entry : connections_) byAge.push_back(entry.second);
  // Youngest first: the latest connect time.
  std::stable_sort(byAge.begin(), byAge.end(),
                   [](const PeerConnection* a, const PeerConnection* b) { return a->ConnectTime() > b->ConnectTime(); });
  // With 60 connections and a limit of 55 this is 5, and the five youngest that are still open are
  // closed.
  size_t excess = connections_.size() - settings_.maxAllowIn;
  for (PeerConnection* connection : byAge) {
    if (excess == 0) break;
    if (connection->IsClosed()) continue;
    connection->Close();
    --excess;
  }
  // Removes the closed ones at once instead of leaving them to PumpAll, and so adds no history
  // rows for them.
  for (auto entry = connections_.begin(); entry != connections_.end();) {
    if (entry->second->IsClosed()) {
      PeerConnection* connection = entry->second;
      entry = connections_.erase(entry);
      Destroy(connection);
    } else {
      ++entry;
    }
  }
}

bool PeerConnectionManager::IsFull(uint32_t count) {
  // Once an incoming peer has been seen, the table itself is measured against a quarter of the
  // limit and count is ignored: 55 gives 13, so 14 connections are full. Before that, the caller's
  // count is measured against the whole limit.
  if (incomingSeen_) {
    ScopedLock hold(lock_);
    return connections_.size() > static_cast<size_t>(settings_.maxAllowIn * 0.25);
  }
  return count >= settings_.maxAllowIn;
}

uint32_t PeerConnectionManager::AllowedConnections() {
  if (!incomingSeen_) return settings_.maxAllowIn;
  // Rounds down: 55 gives 13, and a limit below 4 gives 0, which PumpConnection checks for before
  // it divides.
  return static_cast<uint32_t>(settings_.maxAllowIn * 0.25);
}

int32_t PeerConnectionManager::GetConnectionCount() {
  ScopedLock hold(lock_);
  return static_cast<int32_t>(connections_.size());
}

int32_t PeerConnectionManager::CountConnections(int32_t* privateCount, int32_t* publicCount) {
  ScopedLock hold(lock_);
  int32_t privates = 0, publics = 0;
  // The conditional picks one of the two counters itself, not a copy, so the += 1 lands in it. A
  // null pointer below just skips that result.
  for (auto& entry : connections_) (entry.second->IsPrivateAddress() ? privates : publics) += 1;
  if (privateCount != nullptr) *privateCount = privates;
  if (publicCount != nullptr) *publicCount = publics;
  return privates + publics;
}

int32_t PeerConnectionManager::CountIncoming(int32_t* privateCount, int32_t* publicCount) {
  ScopedLock hold(lock_);
  int32_t privates = 0, publics = 0;
  for (auto& entry : connections_) {
    if (!entry.second->IsOutgoing()) (entry.second->IsPrivateAddress() ? privates : publics) += 1;
  }
  if (privateCount != nullptr) *privateCount = privates;
  if (publicCount != nullptr) *publicCount = publics;
  return privates + publics;
}

int32_t PeerConnectionManager::CountInterested() {
  ScopedLock hold(lock_);
  int32_t count = 0;
  for (auto& entry : connections_) {
    // The download is checked first, because a connection that has released it has no interest to
    // ask about.
    if (entry.second->HasDownload() && entry.second->Download().IsInterested()) ++count;
  }
  return count;
}

Vector<ConnectionInfo> PeerConnectionManager::GetConnectionInfo(bool includeHttp, PieceHelper* http) {
  Vector<ConnectionInfo> rows;
  {
    ScopedLock hold(lock_);
    const uint32_t now = Now();
    // The history is cleared as a whole, and only by a call that comes after the deadline. A
    // closed peer may therefore show for a moment, for 15 seconds, or longer if nobody asks.
    if (static_cast<int32_t>(now - nextHistoryClear_) >= 0) {
      nextHistoryClear_ = now + kHistoryKeptSeconds;
      history_.clear();
    }
    rows = history_;
    for (auto& entry : connections_) rows.push_back(entry.second->GetInfo());
  }
  // Works on copies, so lock_ is no longer needed. Rows with equal times keep their order, closed
  // peers before live ones.
  std::stable_sort(rows.begin(), rows.end(),
                   [](const ConnectionInfo& a, const ConnectionInfo& b) { return a.connectTime < b.connectTime; });
  if (includeHttp && http != nullptr && !session_.IsComplete()) {
    httpRow_.downloadRate = http->GetHttpRate();
    httpRow_.downloaded = http->GetHttpBytes();
    httpRow_.peerId = http->GetServerUrl();
    httpRow_.localPeer = 0;
    // Added after the sort, so the HTTP row comes last whatever its connect time.
    rows.push_back(httpRow_);
  }
  return rows;
}

void PeerConnectionManager::DumpConnectionInfo() {
  ScopedLock hold(lock_);
  std::printf("DumpConnectionInfo --> %zu peers\n", connections_.size());
  if (connections_.empty()) std::printf("Not connected to any peers\n");
  for (auto& entry : connections_) {
    const ConnectionInfo row = entry.second->GetInfo();
    std::printf("%s %s%s%s%s-%s u:%" PRIu64 " %u d:%" PRIu64 " %u %u\n", row.address.c_str(),
                MakePrintable(row.peerId, false).c_str(), row.outgoing ? " L" : "  ", row.closed ? "C" : " ",
                row.downloadChoked ? "DC" : "DU", row.uploadChoked ? "UC" : "UU", row.uploaded,
                static_cast<unsigned>(row.uploadRate), row.downloaded, static_cast<unsigned>(row.downloadRate),
                static_cast<unsigned>(row.peerCompletion * 100));
  }
  std::printf("\n");
}

SingleDownload* PeerConnectionManager::MakeDownload(PeerConnection& connection) {
  return coordinator_.AddDownload(connection);
}

PeerUpload* PeerConnectionManager::MakeUpload(PeerConnection& connection) {
  // Belongs to the connection, whose destructor gives it back through DeleteUpload.
  return CoreNew<PeerUpload>("PeerUpload", connection, scheduler_, session_, settings_.maxMessageLength,
                             settings_.ratePeriod, settings_.rateStartOffset);
}

void PeerConnectionManager::ReleaseDownload(PeerConnection& connection) {
  // Makes a second call harmless: Destroy releases the download first, and the connection's
  // destructor then comes here again.
  if (!connection.HasDownload()) return;
  SingleDownload* download = &connection.Download();
  // The connection forgets the pointer before OnDisconnect runs, so anything that asks it
  // meanwhile finds no download. RemoveDownload comes last because it deletes the object.
  connection.ForgetDownload();
  download->OnDisconnect();
  coordinator_.RemoveDownload(download);
}

void PeerConnectionManager::DeleteUpload(PeerUpload* upload) { CoreDelete(upload, "PeerUpload"); }

// A cap of 0 without throttleForeground stays 0, which OnBytesSent takes as no limit. With
// throttleForeground a cap of 1000 is raised to 4096 and tripled to 12288, and speed mode 2 makes
// that 61440.
uint32_t PeerConnectionManager::UploadLimit() const {
  double cap = settings_.uploadCap;
  double factor = 1.0;
  if (session_.Params().throttleForeground) {
    cap = std::max(cap, 4096.0);
    factor = 3.0;
  }
  if (session_.SpeedMode() == 2) factor *= 5.0;
  // Keeps the product within 32 bits; converting a larger double to uint32_t would be undefined.
  const double limit = std::clamp(cap * factor, 0.0, 4294967295.0);
  return static_cast<uint32_t>(limit);
}

void PeerConnectionManager::OnBytesSent(uint32_t bytes) {
  if (settings_.uploadMeter != nullptr) settings_.uploadMeter->Update(bytes);
  if (session_.SpeedMode() == 2 && settings_.fastUploadMeter != nullptr) settings_.fastUploadMeter->Update(bytes);
  const uint32_t limit = UploadLimit();
  if (limit == 0 || settings_.uploadMeter == nullptr) return;
  RateMeter& meter = *settings_.uploadMeter;
  if (meter.GetLastRate() > limit) {
    const uint32_t wait = meter.TimeUntilRate(limit);
    if (wait != 0) {
      throttled_ = true;
      // Counted in seconds, like Now(). IsReadyToSend refuses until PumpAll finds this moment
      // passed.
      throttleEnd_ = Now() + wait;
    }
  }
}

void PeerConnectionManager::ServeSlowestUploads() {
  // Cleared first, since IsReadyToSend refuses every connection while it is set. A send that goes
  // over the limit sets it again through OnBytesSent, and that ends the loop.
  throttled_ = false;
  while (!throttled_) {
    PeerConnection* slowest = nullptr;
    uint32_t slowestRate = 0;
    // Chosen afresh on every pass, because the flush has changed the rates and queues. Of two
    // equal rates the first in the table wins.
    for (auto& entry : connections_) {
      PeerConnection* connection = entry.second;
      PeerUpload& upload = connection->Upload();
      if (upload.IsChoked() || !upload.HasQueuedRequests() || !connection->IsReadyToSend()) continue;
      const uint32_t rate = static_cast<uint32_t>(upload.GetRate());
      if (slowest == nullptr || rate < slowestRate) {
        slowest = connection;
        slowestRate = rate;
      }
    }
    // No unchoked upload has both something queued and room to send it.
    if (slowest == nullptr) return;
    slowest->Upload().Flush();
    if (settings_.uploadMeter != nullptr && settings_.uploadMeter->GetLastRate() > settings_.uploadCap) return;
  }
}

bool PeerConnectionManager::CheckHandshake(PeerConnection& connection, const uint8_t handshake[kHandshakeSize]) {
  LogWriter& log = connection.Log();
  log.WriteLine("processing handshake");
  HandshakeFields fields;
  if (!DecodeHandshake(handshake, &fields)) return false;
  // A peer that asks for other content is refused before its ID is looked at.
  if (std::memcmp(fields.infoHash, settings_.infoHash, kInfoHashSize) != 0) return false;
  const String peerId(reinterpret_cast<const char*>(fields.peerId), kPeerIdSize);
  log.WriteLine(("PeerID: " + MakePrintable(peerId, false)).c_str());
  // A connection to ourselves (our own listener dialled through another address) is no peer.
  if (std::memcmp(fields.peerId, settings_.localPeerId, kPeerIdSize) == 0) {
    log.WriteLine("connected to ourselves");
    return false;
  }
  uint32_t same = 0;
  // This connection is in the table too, but its ID is still empty and does not count. With
  // maxSimultaneous 1, a second connection with the same ID is refused.
  for (auto& entry : connections_) same += entry.second->PeerId() == peerId;
  if (same >= settings_.maxSimultaneous) {
    log.WriteLine("already connected to this peer");
    return false;
  }
  // Bad pieces count against the peer's address, whatever port it comes from next.
  const String ip = IpOf(connection.AddressText());
  for (const String& dirty : dirtyPeers_) {
    if (dirty == ip) {
      log.WriteLine("dirty peer! peer sent bad data before");
      return false;
    }
  }
  // Set only after every check has passed. A refused connection keeps an empty ID, so its
  // destructor does not wipe the seenPeerIds_ entry of the one already connected.
  connection.SetPeerId(peerId);
  connection.SetLocalPeer(session_.IsLocalPeer(peerId));
  seenPeerIds_[peerId] = 1;
  // Happens once, for the first accepted peer that dialled us and is not local. From then on
  // IsFull and AllowedConnections work with a quarter of maxAllowIn.
  if (!connection.IsLocalPeer() && !connection.IsOutgoing() && !incomingSeen_) {
    incomingSeen_ = true;
    session_.OnIncomingSeen();
  }
  return true;
}

Vector<Conn::ConnId> PeerConnectionManager::ConnectionIds() {
  // The result is a snapshot: a handle in it may be closed by the time the caller uses it.
  ScopedLock hold(lock_);
  Vector<Conn::ConnId> ids;
  for (auto& entry : connections_) ids.push_back(entry.first);
  return ids;
}

void PeerConnectionManager::ForgetPeerId(const String& peerId) {
  if (!peerId.empty()) seenPeerIds_.erase(peerId);
}

// Stored without the port, the form that ConnectToPeer and CheckHandshake compare with.
void PeerConnectionManager::AddDirtyPeer(const String& addressText) { dirtyPeers_.push_back(IpOf(addressText)); }

void PeerConnectionManager::BroadcastHave(uint32_t piece) {
  for (auto& entry : connections_) entry.second->SendHave(piece);
}

}  // namespace Downloader
