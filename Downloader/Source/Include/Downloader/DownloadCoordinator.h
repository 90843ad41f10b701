// The download side of the peer connections: one SingleDownload per connection (the peer's
// pieces, whether it chokes us, whether we told it we are interested, our requests outstanding
// at it, its rate and its bad pieces) and one DownloadCoordinator per session with the limits on
// requests and the meters. Pieces are chosen by the picker, blocks handed out and stored by the
// session's store. In endgame every block still wanted is asked of every peer that has it, and
// the copies still outstanding are cancelled when the first arrives.
#pragma once

#include <cstdint>
#include <tuple>

#include "Downloader/PieceBitfield.h"
#include "Downloader/PieceSelector.h"
#include "Downloader/RateMeter.h"
#include "Downloader/TimeLeftEstimator.h"
#include "Quorvane/Sys/Containers.h"

namespace Downloader {

class PeerConnection;
class PeerSession;
class SingleDownload;

// (piece, begin, length) of one block request.
struct BlockRequest {
  uint32_t piece = 0;
  uint32_t begin = 0;
  uint32_t length = 0;
  bool operator<(const BlockRequest& other) const {
    return std::tie(piece, begin, length) < std::tie(other.piece, other.begin, other.length);
  }
  bool operator==(const BlockRequest& other) const {
    return piece == other.piece && begin == other.begin && length == other.length;
  }
};
using BlockSet = Quorvane::STL::Set<BlockRequest>;

struct DownloadMeters {
  RateMeter* download = nullptr;
  RateMeter* secondDownload = nullptr;
  RateMeter* localDownload = nullptr;
  RateMeter* fastDownload = nullptr;
  TimeLeftEstimator* estimate = nullptr;  // may be null
};

class DownloadCoordinator {
 public:
  DownloadCoordinator(PeerSession& session, PieceSelector& selector, int32_t requestBacklog, int32_t maxRequests,
                      int32_t ratePeriod, uint32_t pieceCount, const DownloadMeters& meters, int32_t snubTime);
  ~DownloadCoordinator();
  DownloadCoordinator(const DownloadCoordinator&) = delete;
  DownloadCoordinator& operator=(const DownloadCoordinator&) = delete;

  SingleDownload* AddDownload(PeerConnection& connection);
  void RemoveDownload(SingleDownload* download);

  bool NewRequest(uint32_t piece, uint32_t* begin, uint32_t* length);
  int32_t TotalActiveRequests() const;
  Quorvane::STL::Vector<SingleDownload*> UnchokedDownloads() const;
  void RebuildEndgameList();
  void SetMaxRequests(int32_t value) { maxRequests_ = value; }
  void SetRequestBacklog(int32_t value) { requestBacklog_ = value; }
  bool WantsSeeds() const;

  int32_t RequestBacklog() const { return requestBacklog_; }
  int32_t MaxRequests() const { return maxRequests_; }
  int32_t RatePeriod() const { return ratePeriod_; }
  int32_t SnubTime() const { return snubTime_; }
  uint32_t PieceCount() const { return pieceCount_; }
  PeerSession& Session() { return session_; }
  PieceSelector& Selector() { return selector_; }
  const DownloadMeters& Meters() const { return meters_; }
  BlockSet& EndgameRequests() { return endgame_; }
  const Quorvane::STL::Vector<SingleDownload*>& Downloads() const { return downloads_; }
  // Downloads other than this one, in a random order.
  Quorvane::STL::Vector<SingleDownload*> OthersShuffled(const SingleDownload* except) const;

 private:
  PeerSession& session_;
  PieceSelector& selector_;
  int32_t requestBacklog_;
  int32_t maxRequests_;
  int32_t ratePeriod_;
  uint32_t pieceCount_;
  DownloadMeters meters_;
  int32_t snubTime_;
  Quorvane::STL::Vector<SingleDownload*> downloads_;  // owned, in order of creation
  BlockSet endgame_;
};

class SingleDownload {
 public:
  SingleDownload(DownloadCoordinator& coordinator, PeerConnection& connection);

  void OnChoke();
  void OnUnchoke();
  void OnHave(uint32_t piece);
  void OnBitfield(PieceBitfield&& pieces);
  // True when the block completed its piece and the piece checked.
  bool OnPiece(uint32_t piece, uint32_t begin, uint32_t length, const uint8_t* data);
  void OnDisconnect();

  // candidates: examined from the back; empty asks the picker.
  void FillRequests(Quorvane::STL::Vector<uint32_t> candidates);
  void FillRequestsAny() { FillRequests({}); }
  // Refills a backlog left short (the cap over all peers held it back), at most once a second.
  void TopUp();
  void RefillEndgame();
  void ReturnRequests();
  int32_t ChooseNextPiece();
  bool WantsPiece(uint32_t piece);

  bool IsChoked() const { return choked_; }
  bool IsInterested() const { return interested_; }
  bool IsSnubbed() const;
  uint32_t GetDownloadRate();
  double GetPeerCompletion() const;
  int32_t GetActiveCount() const { return static_cast<int32_t>(active_.size()); }
  // Requests kept outstanding at this peer: the profile's backlog, grown with the peer's rate and
  // round-trip time (the bandwidth-delay product in blocks) up to kMaxBacklog.
  int32_t Backlog() const;
  // The smoothed time from a request to its block, in milliseconds; 0 before the first sample.
  uint32_t RoundTripMilliseconds() const { return roundTrip_; }
  // Requests queued at the connection go out once this many are waiting (or at the end of a pump).
  size_t RequestBatch() const;
  static constexpr int32_t kMaxBacklog = 250;
  uint32_t GetBadPieceCount() const { return badPieces_; }
  bool PeerIsSeed() const { return peerPieces_.HasAll(); }
  const PieceBitfield& PeerPieces() const { return peerPieces_; }
  const BlockSet& ActiveRequests() const { return active_; }
  PeerConnection& Connection() { return connection_; }
  RateMeter& Meter() { return meter_; }

 private:
  void SetInterested(bool on);
  bool IsSeedWithSeed() const;
  void Ask(const BlockRequest& request);
  void SampleRoundTrip(const BlockRequest& block);
  bool TakeOver(const BlockRequest& request);
  void AskUnsent();

  DownloadCoordinator& coordinator_;
  PeerConnection& connection_;
  bool choked_ = true;
  bool interested_ = false;
  BlockSet active_;
  RateMeter meter_;
  PieceBitfield peerPieces_;
  uint32_t lastBlockTime_ = 0;
  int32_t exampleInterest_ = -1;
  uint32_t badPieces_ = 0;
  int32_t grown_ = 0;         // the backlog the rate and round trip call for; 0 before a sample
  uint32_t roundTrip_ = 0;    // ms, smoothed
  BlockRequest probe_;        // the request being timed
  uint32_t probeSent_ = 0;    // ms
  uint64_t probeBytes_ = 0;   // received while the probe was out
  bool probing_ = false;
  uint32_t lastTopUp_ = 0;    // ms
  uint32_t lastBlockMilliseconds_ = 0;
  // Requests given back at the peer's choke: a peer may answer them after all, and one that does
  // is not asked for them again while they may still come.
  BlockSet returned_;
  // Among the active requests: taken back from returned_ without asking again. A block the peer
  // sends from a later request shows it dropped these, and they are asked for then.
  BlockSet unsent_;
  bool keepsAcrossChokes_ = false;  // a block came for a request made before a choke
};

}  // namespace Downloader
