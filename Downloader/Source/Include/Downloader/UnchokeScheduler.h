// The upload side of the peer connections and the choker. A PeerUpload keeps whether we choke
// the peer, whether it is interested, and its queued block requests, which it serves while the
// connection layer holds less than the peer's send window: the session refills only between its
// rounds, so a window that the line drains within a few milliseconds grows, and one the peer
// leaves full for seconds shrinks. The UnchokeScheduler decides who
// is unchoked: the fastest interested peers up to the upload slots, at least the minimum number,
// and one optimistic unchoke at random; the list is rotated every third periodic rechoke so that
// every choked peer gets its turn at the front.
#pragma once

#include <cstdint>

#include "Downloader/DownloadCoordinator.h"
#include "Downloader/RateMeter.h"
#include "Quorvane/Sys/Containers.h"

namespace Downloader {

class PeerConnection;
class PeerSession;
class UnchokeScheduler;

class PeerUpload {
 public:
  // More queued requests than this close the connection. Plain peers keep up to several hundred
  // requests out to a fast seed.
  static constexpr size_t kMaxQueuedRequests = 1023;
  // Bytes a peer may have waiting in the connection layer: none at first (a block is sent once
  // the previous one left), then from the first window up as the line asks, within an equal share
  // of a budget for all the session's peers.
  static constexpr uint64_t kFirstSendWindow = 32 * 1024;
  static constexpr uint64_t kSendBudget = 2 * 1024 * 1024;

  PeerUpload(PeerConnection& connection, UnchokeScheduler& scheduler, PeerSession& session, uint32_t largestRequest,
             int32_t ratePeriod, int32_t startOffset);

  void OnInterested();
  void OnNotInterested();
  void OnRequest(uint32_t piece, uint32_t begin, uint32_t length);
  void OnCancel(uint32_t piece, uint32_t begin, uint32_t length);
  void Choke();
  void Unchoke();
  void Flush();

  bool IsChoked() const { return choked_; }
  bool IsInterested() const { return interested_; }
  bool HasQueuedRequests() const { return !queued_.empty(); }
  int32_t GetRequestCount() const { return static_cast<int32_t>(queued_.size()); }
  double GetRate() const { return meter_.GetLastRate(); }
  uint64_t SendWindow() const { return window_; }
  RateMeter& Meter() { return meter_; }
  PeerConnection& Connection() { return connection_; }

 private:
  struct Queued {
    uint32_t piece, begin, length;
    bool operator<(const Queued& other) const {
      return piece != other.piece ? piece < other.piece : begin < other.begin;
    }
  };

  PeerConnection& connection_;
  UnchokeScheduler& scheduler_;
  PeerSession& session_;
  uint32_t largestRequest_;
  bool choked_ = true;
  bool interested_ = false;
  RateMeter meter_;
  void AdaptWindow();

  Quorvane::STL::Set<Queued> queued_;  // one per (piece, begin)
  Quorvane::STL::Vector<uint8_t> block_;
  uint64_t window_ = 0;
  bool filled_ = false;       // the last flush stopped at the window with requests left
  uint32_t filledTime_ = 0;   // ms; when it did
  uint32_t drainedTime_ = 0;  // ms; when the window was last found drained, or shrank
};

class UnchokeScheduler {
 public:
  UnchokeScheduler(PeerSession& session, int32_t maxUploads, int32_t minUploads);

  void SetMaxUploads(int32_t value) { maxUploads_ = value; }
  void SetMinUploads(int32_t value) { minUploads_ = value; }
  void AddConnection(PeerConnection& connection);
  void RemoveConnection(PeerConnection& connection);
  void OnPeerInterested(PeerConnection& connection);
  void OnPeerNotInterested(PeerConnection& connection);
  void Rechoke();
  void UpdateChokes();

  const Quorvane::STL::Vector<PeerConnection*>& Connections() const { return connections_; }
  int32_t MaxUploads() const { return maxUploads_; }
  int32_t MinUploads() const { return minUploads_; }

 private:
  PeerSession& session_;
  int32_t maxUploads_;
  int32_t minUploads_;
  Quorvane::STL::Vector<PeerConnection*> connections_;  // in scheduling order
  int32_t rechokeCount_ = 0;
};

}  // namespace Downloader
