// What the peer connections, the choker, the tracker client and the HTTP piece download need of
// the download session that owns them. The session implements it; these parts hold a reference
// and never reach the session any other way.
#pragma once

#include <cstdint>

#include "Downloader/DownloadParams.h"
#include "Downloader/EngineLog.h"
#include "Downloader/ResponseInfo.h"
#include "Quorvane/Sys/Containers.h"

namespace Downloader {

class SessionStorage;

// One peer address from a tracker reply.
struct PeerAddress {
  Quorvane::STL::String address;
  int32_t port = 0;
  Quorvane::STL::String peerId;
};

// Alerts the tracker client raises.
enum SessionAlert : int {
  kAlertFirewall = 1,
  kAlertTrackerNotResponding = 2,
  kAlertTrackerBadData = 11,
  kAlertDownloadNotAuthorized = 12,
  kAlertDownloadExpired = 13,
  kAlertTrackerError = 14,
};

class PeerSession {
 public:
  virtual ~PeerSession() = default;

  virtual const DownloadParams& Params() const = 0;
  // The store and the picker behind the session's storage lock.
  virtual SessionStorage& Storage() = 0;
  // The session's "peer.log"; may write nothing.
  virtual LogWriter& PeerLog() = 0;
  // A line for the application's log.
  virtual void LogToApplication(const char* text) = 0;

  // The peer filter; address in network order.
  virtual bool IsFiltered(uint32_t address) = 0;
  virtual bool IsStopping() const = 0;
  // 0 normal, 1 background, 2 fast.
  virtual int SpeedMode() const = 0;
  // Every wanted piece is present.
  virtual bool IsComplete() const = 0;
  // The upload probe: 2 waiting, 1 slow line detected, 0 off.
  virtual int ProbeState() const = 0;
  // The session's 8-second download rate in bytes per second.
  virtual uint32_t DownloadRate() = 0;

  // The peer id belongs to a peer found on the local network.
  virtual bool IsLocalPeer(const Quorvane::STL::String& peerId) = 0;
  // The local peers changed during this tick.
  virtual bool LocalPeersChanged() const = 0;
  virtual void OnPeerInterested() = 0;
  // A peer from outside reached us: the firewall alert goes.
  virtual void OnIncomingSeen() = 0;
  // Addresses waiting to be dialled.
  virtual size_t PeerQueueSize() = 0;
  // Something waits for the session's next tick (a peer's bytes, an HTTP piece that ended): a
  // session that sleeps between ticks may wake now. Called on the network thread under the
  // connection manager's lock, or on the main thread; it may only signal.
  virtual void WakeSession() {}

  // For the tracker client.
  virtual bool IsPeerToPeerOn() const = 0;
  virtual void AppendPeers(const Quorvane::STL::Vector<PeerAddress>& peers) = 0;
  virtual void AddAlert(int alert) = 0;
  virtual void RemoveAlert(int alert) = 0;
  virtual void RequestExit() = 0;
  // A tracker that saw another key: a new peer id and key for the next announce.
  virtual void RenewPeerId() = 0;
  virtual void SetPublicAddress(const Quorvane::STL::String& address) = 0;
  virtual void CountTrackerFailure() = 0;
  // What went wrong with the last announce, in a sentence; empty once one succeeds.
  virtual void SetTrackerProblem(const Quorvane::STL::String&) {}
  // What the announce carries; filled by the session at the time of the call.
  struct AnnounceFigures {
    uint8_t peerId[20] = {};
    Quorvane::STL::String key;
    uint16_t port = 0;
    bool firewallChecked = false;
    int64_t uploaded = 0;
    int64_t downloaded = 0;
    uint64_t httpDownloaded = 0;
    int64_t left = 0;
    // connectionCount, layerReserved, the four peaks, failed tracker connections, connect and
    // accept failures, the six zero counters.
    int64_t stats[15] = {};
  };
  virtual void GetAnnounceFigures(AnnounceFigures* out) = 0;
  // One more delivered announce with its connect and response times (ms).
  virtual void RecordAnnounceTimes(uint32_t connect, uint32_t response) = 0;
  // count, connect sum, connect square sum, response sum, response square sum.
  virtual void GetAnnounceTimes(uint64_t out[5]) = 0;
  // The tracker's server list and threshold.
  virtual void ApplyDirectServers(const Quorvane::STL::Vector<ServerEntry>& servers, int32_t threshold) = 0;

  // For the HTTP piece download: one request's speed in bits per second.
  virtual void RecordHttpRate(uint64_t bitsPerSecond) = 0;
};

}  // namespace Downloader
