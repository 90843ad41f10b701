// The peer connections of one session: it listens on the session's port, dials the addresses the
// session hands it, admits or refuses every connected socket, checks handshakes, owns one
// PeerConnection per admitted socket, pumps them once per session tick and reaps the closed ones,
// keeps the limits on connection counts, throttles uploading to the upload cap and publishes a
// row per peer for the connection-information table. The connection layer calls it back on the
// network thread; everything else runs on the session thread, under the manager's lock.
#pragma once

#include <atomic>
#include <cstdint>

#include "Downloader/Conn.h"
#include "Downloader/PeerWire.h"
#include "Downloader/RateMeter.h"
#include "Downloader/RequestBudget.h"
#include "Quorvane/Sys/Containers.h"
#include "Quorvane/Sys/Mutex.h"

namespace Downloader {

class DownloadCoordinator;
class PeerConnection;
class PeerSession;
class PeerUpload;
class PieceHelper;
class SingleDownload;
class UnchokeScheduler;

// One row of the connection-information table.
// The address of the row that stands for the HTTP piece download in the connection table.
inline constexpr const char* kHttpRowAddress = "HTTPDirectDownload";

struct ConnectionInfo {
  Quorvane::STL::String address;
  Quorvane::STL::String peerId;
  uint8_t outgoing = 0;
  uint8_t downloadChoked = 0;
  uint8_t uploadChoked = 0;
  uint8_t downloadInterested = 0;
  uint8_t uploadInterested = 0;
  uint8_t closed = 0;
  uint64_t uploaded = 0;
  double uploadRate = 0;
  uint64_t downloaded = 0;
  double downloadRate = 0;
  double peerCompletion = 0;
  int32_t connectedSeconds = 0;
  int32_t connectTime = 0;
  uint64_t sendQueue = 0;
  int32_t uploadRequests = 0;
  int32_t downloadRequests = 0;
  int32_t badPieces = 0;
  uint8_t localPeer = 0;
};

struct PeerManagerSettings {
  uint32_t maxMessageLength = 131072;
  int32_t ratePeriod = 20;
  int32_t rateStartOffset = 5;
  uint32_t pieceCount = 0;
  uint32_t uploadCap = 0;  // bytes per second, 0 none
  uint32_t downloadCap = 0;
  uint8_t infoHash[kInfoHashSize] = {};
  uint8_t localPeerId[kPeerIdSize] = {};
  uint32_t maxAllowIn = 55;
  uint32_t maxSimultaneous = 1;
  uint32_t keepaliveInterval = 40;  // seconds
  uint32_t silenceTimeout = 60;
  uint32_t noPieceTimeout = 300;
  // Meters the session owns: every piece byte uploaded, to local peers, in the fast mode.
  RateMeter* uploadMeter = nullptr;
  RateMeter* localUploadMeter = nullptr;
  RateMeter* fastUploadMeter = nullptr;
};

class PeerConnectionManager {
 public:
  PeerConnectionManager(PeerSession& session, DownloadCoordinator& coordinator, UnchokeScheduler& scheduler,
                        const PeerManagerSettings& settings);
  ~PeerConnectionManager();
  PeerConnectionManager(const PeerConnectionManager&) = delete;
  PeerConnectionManager& operator=(const PeerConnectionManager&) = delete;

  bool StartListening(uint16_t port, bool allowIncoming);
  void RestartListening();
  void Shutdown();
  void CloseAll();

  void ConnectToPeer(const char* host, uint16_t port);
  bool PumpAll();
  void Rechoke();
  void SetUploadCap(uint32_t bytesPerSecond);
  void SetDownloadCap(uint32_t bytesPerSecond);
  void SetMaxAllowIn(uint32_t value);
  void ApplyMaxAllowIn();
  bool IsFull(uint32_t count);
  uint32_t AllowedConnections();
  int32_t GetConnectionCount();
  int32_t CountConnections(int32_t* privateCount, int32_t* publicCount);
  int32_t CountIncoming(int32_t* privateCount, int32_t* publicCount);
  int32_t CountInterested();
  Quorvane::STL::Vector<ConnectionInfo> GetConnectionInfo(bool includeHttp, PieceHelper* http);
  void DumpConnectionInfo();

  uint16_t GetListenPort() const { return listenPort_; }
  // The manager's lock, for the session's reads of the meters the network thread books into.
  Quorvane::Thread::Mutex& Lock() { return lock_; }
  // Hands what the network thread received for the connection to its wire; false when nothing.
  bool TakeInput(Quorvane::Net::Conn::ConnId handle, Quorvane::STL::Vector<uint8_t>* into);
  bool IsStopped() const { return stopped_; }
  bool IsIncomingSeen() const { return incomingSeen_; }
  bool IsThrottled() const { return throttled_; }
  uint32_t GetKeepaliveInterval() const { return settings_.keepaliveInterval; }
  uint32_t GetDownloadCap() const { return settings_.downloadCap; }
  // What the download cap still lets the connections ask for; under the lock.
  RequestBudget& DownloadBudget() { return downloadBudget_; }
  const PeerManagerSettings& Settings() const { return settings_; }
  PeerSession& Session() { return session_; }
  UnchokeScheduler& Scheduler() { return scheduler_; }

  // For the connections, under the lock.
  SingleDownload* MakeDownload(PeerConnection& connection);
  PeerUpload* MakeUpload(PeerConnection& connection);
  void ReleaseDownload(PeerConnection& connection);
  void DeleteUpload(PeerUpload* upload);
  void OnBytesSent(uint32_t bytes);
  bool CheckHandshake(PeerConnection& connection, const uint8_t handshake[kHandshakeSize]);
  void ForgetPeerId(const Quorvane::STL::String& peerId);
  void AddDirtyPeer(const Quorvane::STL::String& addressText);
  void BroadcastHave(uint32_t piece);
  size_t TableSize() const { return connections_.size(); }
  // The handles of the live connections, in table order.
  Quorvane::STL::Vector<Quorvane::Net::Conn::ConnId> ConnectionIds();

  static bool OnNetworkEvent(Quorvane::Net::Conn::ConnId handle, const Quorvane::Net::Address* remote, int event,
                             void* context, const uint8_t* data, uint32_t* length);

 private:
  void OnConnected(Quorvane::Net::Conn::ConnId handle);
  void OnClosed(Quorvane::Net::Conn::ConnId handle);
  void OnData(Quorvane::Net::Conn::ConnId handle, const uint8_t* data, uint32_t length);
  void ServeSlowestUploads();
  // Dials through the layer and keeps the handle among ours while its connect is pending.
  void Dial(const Quorvane::Net::Address& remote, const Quorvane::STL::String& text, uint32_t timeout);
  // Whether a dial of ours to the address is still waiting for its connect; forgets answered ones.
  bool IsDialling(const Quorvane::STL::String& text);
  // Gives the connection's sides back and deletes it.
  void Destroy(PeerConnection* connection);
  uint32_t UploadLimit() const;

  PeerSession& session_;
  DownloadCoordinator& coordinator_;
  UnchokeScheduler& scheduler_;
  PeerManagerSettings settings_;
  // Read by dials from the connection loop while set-up starts listening.
  std::atomic<uint16_t> listenPort_{0};
  bool allowIncoming_ = true;
  bool throttled_ = false;
  std::atomic<bool> incomingSeen_{false};  // read by the connection loop without the lock
  bool listening_ = false;
  std::atomic<bool> stopped_{false};
  uint32_t throttleEnd_ = 0;
  uint32_t nextHistoryClear_ = 0;
  RequestBudget downloadBudget_;
  // Guards the table, the history, the peer ids, the dirty peers and the counters; inside the
  // session's locks, outside the storage lock and the connection layer's.
  Quorvane::Thread::Mutex lock_;
  Quorvane::STL::Map<Quorvane::Net::Conn::ConnId, PeerConnection*> connections_;  // owned
  Quorvane::STL::Vector<ConnectionInfo> history_;
  ConnectionInfo httpRow_;
  Quorvane::STL::Map<Quorvane::STL::String, uint8_t> seenPeerIds_;
  Quorvane::STL::Vector<Quorvane::STL::String> dirtyPeers_;
  // Our dials not yet answered, by handle, with their address text.
  Quorvane::STL::Map<Quorvane::Net::Conn::ConnId, Quorvane::STL::String> dials_;
  std::atomic<int32_t> callbacksInProgress_{0};
  // Bytes the network thread received for each connection, waiting for its next pump. Its own
  // lock, a leaf: the network thread never waits for a pump that checks and writes a piece.
  Quorvane::Thread::Mutex inboxLock_;
  Quorvane::STL::Map<Quorvane::Net::Conn::ConnId, Quorvane::STL::Vector<uint8_t>> inboxes_;
};

}  // namespace Downloader
