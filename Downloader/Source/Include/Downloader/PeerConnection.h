// One peer's end of the peer protocol: the wire (framing and checks, PeerWire.h), the queue of
// block requests waiting to go out, the download and upload sides, its own log and its timers.
// The connection manager creates it for an admitted socket and pumps it once per session tick.
#pragma once

#include <cstdint>

#include "Downloader/Conn.h"
#include "Downloader/EngineLog.h"
#include "Downloader/PeerWire.h"
#include "Quorvane/Sys/Containers.h"

namespace Downloader {

class PeerConnectionManager;
class PeerUpload;
class SingleDownload;
struct ConnectionInfo;

class PeerConnection : private PeerMessageHandler {
 public:
  PeerConnection(PeerConnectionManager& manager, Quorvane::Net::Conn::ConnId handle);
  ~PeerConnection() override;
  PeerConnection(const PeerConnection&) = delete;
  PeerConnection& operator=(const PeerConnection&) = delete;

  void Close();
  // False only when the session raised one of its error flags.
  bool PumpConnection();
  // No upload throttle runs and at most queuedAllowed bytes wait in the connection layer.
  bool IsReadyToSend(uint64_t queuedAllowed = 0) const;
  uint64_t QueuedSendBytes() const;
  void QueueRequest(uint32_t piece, uint32_t begin, uint32_t length);
  // Sends the queued requests in one write once at least atLeast are waiting; under a download
  // cap only as many as its budget allows.
  void SendQueuedRequests(size_t atLeast = 1);
  // Requests not sent yet are forgotten (the peer choked us, or the download side gave them back).
  void DropQueuedRequests() {
    requests_.clear();
    budgetWaitingSince_ = 0;
  }

  void SendChoke() { wire_.SendChoke(); }
  void SendUnchoke() { wire_.SendUnchoke(); }
  void SendInterested() { wire_.SendInterested(); }
  void SendNotInterested() { wire_.SendNotInterested(); }
  // Nothing before our handshake went out.
  void SendHave(uint32_t piece) {
    if (handshakeSent_) wire_.SendHave(piece);
  }
  void SendRequest(uint32_t piece, uint32_t begin, uint32_t length) { wire_.SendRequest(piece, begin, length); }
  void SendCancel(uint32_t piece, uint32_t begin, uint32_t length) { wire_.SendCancel(piece, begin, length); }
  void SendPiece(uint32_t piece, uint32_t begin, const uint8_t* data, uint32_t length);

  ConnectionInfo GetInfo() const;
  // The wire's held lines go first, so that the log keeps its order.
  LogWriter& Log() {
    wire_.FlushLog();
    return log_;
  }
  const Quorvane::STL::String& AddressText() const { return addressText_; }
  uint32_t RemoteAddress() const { return remoteAddress_; }  // network order
  uint16_t RemotePort() const { return remotePort_; }
  const Quorvane::STL::String& PeerId() const { return peerId_; }
  void SetPeerId(const Quorvane::STL::String& id) { peerId_ = id; }
  Quorvane::Net::Conn::ConnId Handle() const { return handle_; }
  bool IsClosed() const { return wire_.IsClosed(); }
  bool IsOutgoing() const { return outgoing_; }
  bool IsLocalPeer() const { return localPeer_; }
  void SetLocalPeer(bool on) { localPeer_ = on; }
  bool HandshakeReceived() const { return handshakeReceived_; }
  uint64_t Uploaded() const { return uploaded_; }
  uint64_t Downloaded() const { return downloaded_; }
  uint32_t ConnectTime() const { return connectTime_; }
  uint32_t Age() const;
  bool IsPrivateAddress() const;
  PeerUpload& Upload() { return *upload_; }
  SingleDownload& Download() { return *download_; }
  const PeerUpload& Upload() const { return *upload_; }
  const SingleDownload& Download() const { return *download_; }
  PeerConnectionManager& Manager() { return manager_; }
  // The side was given back to the coordinator before the connection goes.
  void ForgetDownload() { download_ = nullptr; }
  bool HasDownload() const { return download_ != nullptr; }

 private:
  void OnChoke() override;
  void OnUnchoke() override;
  void OnInterested() override;
  void OnNotInterested() override;
  void OnHave(uint32_t piece) override;
  void OnBitfield(PieceBitfield&& pieces) override;
  void OnRequest(uint32_t piece, uint32_t begin, uint32_t length) override;
  void OnPiece(uint32_t piece, uint32_t begin, const uint8_t* data, uint32_t length) override;
  void OnCancel(uint32_t piece, uint32_t begin, uint32_t length) override;

  struct Request {
    uint32_t piece, begin, length;
  };
  // Moves what the network thread received since into the wire; false when nothing came.
  bool TakeInput();

  PeerConnectionManager& manager_;
  Quorvane::Net::Conn::ConnId handle_;
  LogWriter log_;
  PeerWire wire_;
  Quorvane::STL::String addressText_;
  uint32_t remoteAddress_ = 0;
  uint16_t remotePort_ = 0;
  Quorvane::STL::String peerId_;
  Quorvane::STL::Deque<Request> requests_;
  uint64_t budgetWaitingSince_ = 0;  // when the download cap's budget first held requests back
  Quorvane::STL::Vector<uint8_t> incoming_;  // the buffer the manager's inbox is swapped with
  bool outgoing_ = false;
  PeerUpload* upload_ = nullptr;
  SingleDownload* download_ = nullptr;
  bool handshakeSent_ = false;
  bool handshakeReceived_ = false;
  uint32_t connectTime_ = 0;
  uint32_t lastPieceTime_ = 0;
  uint32_t lastReceiveTime_ = 0;
  uint32_t lastKeepaliveTime_ = 0;
  uint64_t uploadQuota_ = 0;
  uint64_t uploaded_ = 0;
  uint64_t downloaded_ = 0;
  bool localPeer_ = false;
};

}  // namespace Downloader
