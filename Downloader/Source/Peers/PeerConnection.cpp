/*
 * Runs one peer connection: it exchanges handshakes, reads messages and passes them to the upload
 * and download halves, and closes the peer on time-outs, bad pieces or a used-up quota. The
 * manager calls PumpConnection again and again; each call works through the bytes that TakeInput
 * fetches from the manager's inbox and returns when it needs more. Outgoing requests collect in a
 * queue and leave in batches, held back by a budget when a download cap is set. Close shuts the
 * wire but leaves the object for the manager to delete.
 */
#include "Downloader/PeerConnection.h"

#include <cinttypes>
#include <cstddef>
#include <cstdio>

#include "Downloader/DownloadCoordinator.h"
#include "Downloader/PeerConnectionManager.h"
#include "Downloader/PeerSession.h"
#include "Downloader/RequestBudget.h"
#include "Downloader/SessionStorage.h"
#include "Downloader/TextUtil.h"
#include "Downloader/UnchokeScheduler.h"
#include "Quorvane/Sys/ByteOrder.h"
#include "Quorvane/Sys/Time.h"

namespace Downloader {

namespace Conn = Quorvane::Net::Conn;
using Quorvane::STL::String;

namespace {

constexpr uint32_t kHandshakeDeadline = 29;         // seconds after admission
constexpr uint64_t kMinimumUploadQuota = 2097152;   // bytes

uint32_t Now() { return Quorvane::Time::GetMonotonicSeconds(); }

PieceGeometry GeometryOf(SessionStorage& storage) {
  PieceGeometry geometry;
  geometry.pieceCount = storage.GetPieceCount();
  geometry.pieceLength = storage.GetPieceLength();
  geometry.totalSize = storage.GetTotalSize();
  return geometry;
}

String Numbers(const char* text, uint32_t a, uint32_t b, uint32_t c) {
  // Three 32-bit numbers and two commas take at most 32 characters, which leaves 63 for the text
  // before snprintf cuts the line short.
  char line[96];
  std::snprintf(line, sizeof line, "%s%" PRIu32 ",%" PRIu32 ",%" PRIu32, text, a, b, c);
  return String(line);
}

}  // namespace

PeerConnection::PeerConnection(PeerConnectionManager& manager, Conn::ConnId handle)
    : manager_(manager), handle_(handle), wire_(handle, GeometryOf(manager.Session().Storage()), &log_) {
  Quorvane::Net::Address addresses[2] = {};
  Conn::GetAddresses(handle, addresses);
  remoteAddress_ = Conn::AddressToIp(&addresses[0], &remotePort_);
  uint16_t localPort = 0;
  Conn::AddressToIp(&addresses[1], &localPort);
  char text[80];
  Conn::AddressToText(&addresses[0], text, sizeof text);
  addressText_ = text;
  // A peer that dialled us came in on the listening port, so any other local port means that we
  // dialled.
  outgoing_ = localPort != manager.GetListenPort();

  String fileName = addressText_;
  // Windows does not allow a colon in a file name, so host:port becomes host-port.log.
  for (char& c : fileName) {
    if (c == ':') c = '-';
  }
  fileName += ".log";
  const String ours(reinterpret_cast<const char*>(manager.Settings().localPeerId), kPeerIdSize);
  log_.Open(MakePrintable(ours, true).c_str(), fileName.c_str());
  char line[48];
  std::snprintf(line, sizeof line, "Local port is %u", static_cast<unsigned>(localPort));
  log_.WriteLine(line);

  upload_ = manager.MakeUpload(*this);
  download_ = manager.MakeDownload(*this);
  // Every time-out counts from admission, so a peer that has not sent anything yet gets the full
  // waiting time.
  connectTime_ = lastPieceTime_ = lastReceiveTime_ = lastKeepaliveTime_ = Now();
  const uint64_t tenth = manager.Session().Storage().GetTotalSize() / 10;
  // A tenth of the content, but at least 2 MiB: a total of 10,000,000 bytes gives 1,000,000, so
  // 2,097,152 is used, while 100,000,000 gives 10,000,000.
  uploadQuota_ = tenth < kMinimumUploadQuota ? kMinimumUploadQuota : tenth;
  manager.Session().PeerLog().WriteLine(("connected to: " + addressText_).c_str());
}

PeerConnection::~PeerConnection() {
  manager_.ForgetPeerId(peerId_);
  // Destroy has usually released the download by now, and then this call returns at once. The
  // upload is deleted after it.
  manager_.ReleaseDownload(*this);
  manager_.DeleteUpload(upload_);
}

void PeerConnection::Close() { wire_.Close(); }

bool PeerConnection::IsReadyToSend(uint64_t queuedAllowed) const {
  return !manager_.IsThrottled() && QueuedSendBytes() <= queuedAllowed;
}

uint64_t PeerConnection::QueuedSendBytes() const { return Conn::GetQueuedBytes(handle_); }

void PeerConnection::QueueRequest(uint32_t piece, uint32_t begin, uint32_t length) {
  requests_.push_back({piece, begin, length});
}

void PeerConnection::SendQueuedRequests(size_t atLeast) {
  // A queue shorter than atLeast is left to grow. The empty test comes first, so an atLeast of 0
  // does not cause an empty write.
  if (requests_.empty() || requests_.size() < atLeast) return;
  // Uncapped, the whole queue in one write: a request that waits for the next turn waits for the
  // next block to arrive, which leaves the peer idle for a round trip.
  size_t count = requests_.size();
  const uint32_t cap = manager_.GetDownloadCap();
  if (cap != 0) {
    // A measured rate lags what the peers already have on its way: only requests the cap's
    // budget covers go out, and the rest wait in the queue.
    RequestBudget& budget = manager_.DownloadBudget();
    // While the budget says no, the queue stays whole for a later call.
    if (!budget.MayAsk(Quorvane::Time::GetMonotonicNanoseconds(), cap, &budgetWaitingSince_)) return;
    count = 0;
    // count moves on before Spend answers, so the request that uses up the budget still goes out:
    // if the third Spend returns false, count is 3. At least one request leaves each time MayAsk
    // agrees.
    while (count < requests_.size() && budget.Spend(requests_[count++].length)) {
    }
  }
  Quorvane::STL::Vector<uint32_t> batch;
  batch.reserve(3 * count);
  // Flattened to three numbers per request: two requests make six entries, and the division by 3
  // below passes 2.
  for (size_t i = 0; i < count; ++i) batch.insert(batch.end(), {requests_[i].piece, requests_[i].begin, requests_[i].length});
  requests_.erase(requests_.begin(), requests_.begin() + static_cast<std::ptrdiff_t>(count));
  wire_.SendRequests(batch.data(), batch.size() / 3);
}

uint32_t PeerConnection::Age() const { return Now() - connectTime_; }

bool PeerConnection::IsPrivateAddress() const {
  const uint32_t host = Quorvane::Bytes::LoadBE32(reinterpret_cast<const uint8_t*>(&remoteAddress_));
  // The address bytes are in network order, hence the big-endian load. These are the private
  // ranges 10/8, 172.16/12 and 192.168/16. For the middle one, 172.16 to 172.31 shifted by 20 all
  // give 2753, while 172.32 gives 2754.
  return (host >> 24) == 10 || (host >> 20) == ((172u << 4) | 1) || (host >> 16) == ((192u << 8) | 168);
}

void PeerConnection::SendPiece(uint32_t piece, uint32_t begin, const uint8_t* data, uint32_t length) {
  wire_.SendPiece(piece, begin, data, length);
  uploaded_ += length;
  // This may start the upload pause, in which case IsReadyToSend already says no for the next
  // piece.
  manager_.OnBytesSent(length);
  if (localPeer_ && manager_.Settings().localUploadMeter != nullptr) manager_.Settings().localUploadMeter->Update(length);
  if (LogSettings::GetFlags() >= 2) {
    manager_.Session().PeerLog().WriteLevel(
        2, (Numbers("sent piece ", piece, begin, length) + " to " + addressText_).c_str());
  }
}

bool PeerConnection::TakeInput() {
  // False means that no bytes were waiting, and then the silence time-out keeps running.
  if (!manager_.TakeInput(handle_, &incoming_)) return false;
  wire_.Receive(&incoming_);
  lastReceiveTime_ = Now();
  return true;
}

// Returns false only when the storage has its error flag set. A closed peer returns true as well,
// so the caller has to ask IsClosed afterwards.
bool PeerConnection::PumpConnection() {
  PeerSession& session = manager_.Session();
  const PeerManagerSettings& settings = manager_.Settings();
  TakeInput();
  for (;;) {
    if (IsClosed() || session.IsStopping()) return true;
    // Before the handshake is accepted the ID is empty and there is nothing to look up.
    if (session.LocalPeersChanged() && !peerId_.empty()) localPeer_ = session.IsLocalPeer(peerId_);
    upload_->Flush();
    if (Conn::IsClosed(handle_)) {
      Log().WriteLine("Connection handle was closed.");
      Close();
      return true;
    }
    if (!handshakeSent_) {
      wire_.SendHandshake(settings.infoHash, settings.localPeerId);
      // The BitTorrent protocol allows a bitfield only straight after the handshake, and it may be
      // left out when there are no pieces.
      if (session.Storage().HasAnyPiece()) {
        const auto packed = session.Storage().PackAnnounced();
        wire_.SendBitfield(packed.data(), packed.size());
      }
      handshakeSent_ = true;
    }
    const uint32_t now = Now();
    if (!handshakeReceived_) {
      if (now - connectTime_ > kHandshakeDeadline) {
        Close();
        return true;
      }
      uint8_t handshake[kHandshakeSize];
      // Tries the bytes already held, then fetches once more and tries again. If the handshake is
      // still incomplete the next call goes on, until the deadline above ends the wait.
      if (!wire_.TakeHandshake(handshake) && !(TakeInput() && wire_.TakeHandshake(handshake))) return true;
      handshakeReceived_ = true;
      if (!manager_.CheckHandshake(*this, handshake)) {
        Log().WriteLine("Invalid handshake");
        Close();
        return true;
      }
      // The scheduler learns of a peer only once its handshake is accepted. Messages that came
      // along with the handshake are read on the next call.
      manager_.Scheduler().AddConnection(*this);
      return true;
    }
    if (now - lastKeepaliveTime_ >= settings.keepaliveInterval) {
      wire_.SendKeepalive();
      lastKeepaliveTime_ = now;
    }
    if (lastReceiveTime_ + settings.silenceTimeout < now) {
      Close();
      return true;
    }
    const int64_t left = session.Storage().GetBytesLeft();
    // A peer that sends no pieces loses its place only while data is still missing and the table
    // is three quarters full: with maxAllowIn 55 that starts at 41 connections, as 165 / 4 rounds
    // down.
    if (left > 0 && manager_.TableSize() >= 3 * static_cast<size_t>(settings.maxAllowIn) / 4 &&
        lastPieceTime_ + settings.noPieceTimeout < now) {
      Close();
      return true;
    }
    // A seed needs nothing from us, so it is no use once we have everything, only upload, or want
    // no seeds.
    if (download_->PeerIsSeed() && (session.Params().noSeeds || left <= 0 || session.Params().upOnly)) {
      Close();
      return true;
    }
    // Requests go out in batches while messages are read, and whatever is left once the bytes
    // received so far are read: one write per batch rather than one per block.
    SendQueuedRequests(download_->RequestBatch());
    const PeerWire::Read read = wire_.ReadMessage(*this);
    if (read == PeerWire::Read::kNeedMore) {
      if (TakeInput()) continue;  // more came while these were read
      // TopUp comes before the send so that requests it queues leave in this same pass.
      download_->TopUp();
      SendQueuedRequests();
      return true;
    }
    if (read == PeerWire::Read::kClosed) return true;
    if (session.Storage().HasErrorFlag()) return false;
    // Five bad pieces are put up with; the sixth ends the connection.
    if (download_->GetBadPieceCount() > 5) {
      Log().WriteLine("Peer sent too many bad pieces");
      // Noted in the manager, so that CheckHandshake refuses the same address when it comes back.
      manager_.AddDirtyPeer(addressText_);
      Close();
      return true;
    }
    const size_t queued = session.PeerQueueSize();
    if (IsSeedFloodOrPieceStorage(session.Params()) && queued > 0) {
      const uint32_t allowed = manager_.AllowedConnections();
      // The more peers wait per place, the shorter the stay. With 20 queued and 10 allowed, share
      // is 2, steps 4 and the limit 120 seconds; a share of 0 gives 180 and a share of 5 or more
      // gives 30. No allowed places counts as 5, which also avoids dividing by zero.
      const size_t share = allowed == 0 ? 5 : queued / allowed;
      const float steps = 6.0f - static_cast<float>(share < 5 ? share : 5);
      const float seconds = steps * 30.0f;
      const uint32_t limit = seconds > 0 ? static_cast<uint32_t>(seconds) : 0;
      if (uploaded_ > uploadQuota_ || now - connectTime_ > limit) {
        char line[128];
        std::snprintf(line, sizeof line, "Peer got too many bytes or too long duration: bytes=%" PRIu64 ", time=%" PRIu32,
                      uploadQuota_, limit);
        Log().WriteLine(line);
        Close();
        return true;
      }
    }
  }
}

void PeerConnection::OnChoke() { download_->OnChoke(); }
void PeerConnection::OnUnchoke() { download_->OnUnchoke(); }

void PeerConnection::OnInterested() {
  upload_->OnInterested();
  manager_.Session().OnPeerInterested();
}

void PeerConnection::OnNotInterested() { upload_->OnNotInterested(); }
void PeerConnection::OnHave(uint32_t piece) { download_->OnHave(piece); }
void PeerConnection::OnBitfield(PieceBitfield&& pieces) {
  char line[64];
  std::snprintf(line, sizeof line, "peer missing total: %" PRIu32 " of %" PRIu32, pieces.MissingCount(), pieces.Count());
  Log().WriteLine(line);
  // The counts were logged first because the move gives the contents away.
  download_->OnBitfield(std::move(pieces));
}
void PeerConnection::OnRequest(uint32_t piece, uint32_t begin, uint32_t length) { upload_->OnRequest(piece, begin, length); }
void PeerConnection::OnCancel(uint32_t piece, uint32_t begin, uint32_t length) { upload_->OnCancel(piece, begin, length); }

void PeerConnection::OnPiece(uint32_t piece, uint32_t begin, const uint8_t* data, uint32_t length) {
  if (LogSettings::GetFlags() >= 2) manager_.Session().PeerLog().WriteLevel(2, Numbers("recv piece: ", piece, begin, length).c_str());
  // Any block restarts the no-piece time-out, before OnPiece has looked at it.
  lastPieceTime_ = Now();
  downloaded_ += length;
  // When OnPiece returns true, the manager sends a have message to every connection in its table,
  // this one included.
  if (download_->OnPiece(piece, begin, length, data)) manager_.BroadcastHave(piece);
}

ConnectionInfo PeerConnection::GetInfo() const {
  ConnectionInfo row;
  row.address = addressText_;
  row.peerId = peerId_;
  row.outgoing = outgoing_;
  row.uploadChoked = upload_->IsChoked();
  row.uploadInterested = upload_->IsInterested();
  row.closed = IsClosed();
  row.uploaded = uploaded_;
  row.uploadRate = upload_->GetRate();
  row.downloaded = downloaded_;
  // After ForgetDownload there is no download half, and its columns keep the row's defaults.
  if (download_ != nullptr) {
    row.downloadChoked = download_->IsChoked();
    row.downloadInterested = download_->IsInterested();
    row.downloadRate = const_cast<SingleDownload*>(download_)->GetDownloadRate();
    row.peerCompletion = download_->GetPeerCompletion();
    row.downloadRequests = download_->GetActiveCount();
    row.badPieces = static_cast<int32_t>(download_->GetBadPieceCount());
  }
  const uint32_t now = Now();
  row.connectedSeconds = static_cast<int32_t>(now - connectTime_);
  row.connectTime = static_cast<int32_t>(connectTime_);
  const uint64_t queued = Conn::GetQueuedBytes(handle_);
  // The all-ones value is no real size and is shown as an empty queue.
  row.sendQueue = queued == ~uint64_t{0} ? 0 : queued;
  row.uploadRequests = upload_->GetRequestCount();
  row.localPeer = localPeer_;
  return row;
}

}  // namespace Downloader
