#include <algorithm>
#include <cstdlib>

#include "Downloader/DownloadCoordinator.h"
#include "Downloader/PeerConnection.h"
#include "Downloader/PeerConnectionManager.h"
#include "Downloader/PeerSession.h"
#include "Downloader/SessionStorage.h"
#include "Downloader/StorageWrapper.h"
#include "Quorvane/Sys/Time.h"

namespace Downloader {

using Quorvane::STL::Vector;

namespace {

uint32_t Now() { return Quorvane::Time::GetMonotonicSeconds(); }
uint32_t NowMilliseconds() { return Quorvane::Time::GetMonotonicMilliseconds(); }

// The delay the backlog covers is capped: past it the time measured is the peer's queue of our
// own requests, which a larger backlog would only lengthen.
constexpr uint32_t kMaxCoveredDelay = 1000;  // ms
constexpr uint32_t kUnsentPatience = 100;  // ms beyond two round trips
constexpr size_t kMaxReturned = 2 * SingleDownload::kMaxBacklog;

template <typename T>
void Shuffle(Vector<T>& items) {
  for (size_t i = items.size(); i > 1; --i) std::swap(items[i - 1], items[static_cast<size_t>(std::rand()) % i]);
}

}  // namespace

SingleDownload::SingleDownload(DownloadCoordinator& coordinator, PeerConnection& connection)
    : coordinator_(coordinator),
      connection_(connection),
      meter_(coordinator.RatePeriod(), 1),
      peerPieces_(coordinator.PieceCount()) {}

void SingleDownload::SetInterested(bool on) {
  if (interested_ == on) return;
  interested_ = on;
  if (on) {
    connection_.SendInterested();
  } else {
    connection_.SendNotInterested();
  }
}

bool SingleDownload::IsSnubbed() const { return Now() - lastBlockTime_ >= static_cast<uint32_t>(coordinator_.SnubTime()) + 1; }

uint32_t SingleDownload::GetDownloadRate() { return static_cast<uint32_t>(meter_.GetRate()); }

double SingleDownload::GetPeerCompletion() const {
  const uint32_t count = coordinator_.PieceCount();
  return count == 0 ? 1.0 : 1.0 - static_cast<double>(peerPieces_.MissingCount()) / count;
}

int32_t SingleDownload::Backlog() const {
  const int32_t base = coordinator_.RequestBacklog();
  return std::max(base, std::min(grown_, kMaxBacklog));
}

size_t SingleDownload::RequestBatch() const {
  // A quarter of the backlog keeps three quarters at the peer while a batch fills.
  return static_cast<size_t>(std::max(1, Backlog() / 4));
}

void SingleDownload::SampleRoundTrip(const BlockRequest& block) {
  if (!probing_) return;
  probeBytes_ += block.length;
  if (!(block == probe_)) return;
  probing_ = false;
  const uint32_t sample = std::max<uint32_t>(1, NowMilliseconds() - probeSent_);
  roundTrip_ = roundTrip_ == 0 ? sample : (7 * roundTrip_ + sample) / 8;
  // What came in while the probe was out is what the line holds in one round trip; past the
  // covered delay the round trip is our own queue at the peer, and only its rate counts.
  double blocks = static_cast<double>(probeBytes_) / std::max<uint32_t>(1, block.length);
  if (sample > kMaxCoveredDelay) blocks = blocks * kMaxCoveredDelay / sample;
  // Twice the product, on top of the profile's backlog: room for the rate to grow into.
  const double wanted = coordinator_.RequestBacklog() + 2 * blocks;
  grown_ = wanted >= kMaxBacklog ? kMaxBacklog : static_cast<int32_t>(wanted + 0.5);
}

void SingleDownload::Ask(const BlockRequest& request) {
  active_.insert(request);
  connection_.QueueRequest(request.piece, request.begin, request.length);
  if (!probing_) {
    probe_ = request;
    probeSent_ = NowMilliseconds();
    probeBytes_ = 0;
    probing_ = true;
  }
}

void SingleDownload::AskUnsent() {
  for (const BlockRequest& again : unsent_) Ask(again);
  unsent_.clear();
}

bool SingleDownload::TakeOver(const BlockRequest& request) {
  const auto found = returned_.find(request);
  if (found == returned_.end()) return false;
  returned_.erase(found);
  active_.insert(request);
  unsent_.insert(request);
  return true;
}

void SingleDownload::TopUp() {
  if (choked_ || !interested_) return;
  const uint32_t now = NowMilliseconds();
  // Blocks held unasked that did not come within two round trips are asked after all.
  if (!unsent_.empty() && now - lastBlockMilliseconds_ > 2 * roundTrip_ + kUnsentPatience) AskUnsent();
  if (now - lastTopUp_ < 1000) return;
  lastTopUp_ = now;
  if (GetActiveCount() < Backlog()) FillRequestsAny();
}

bool SingleDownload::WantsPiece(uint32_t piece) {
  return peerPieces_.Get(piece) && coordinator_.Session().Storage().HasRequests(piece);
}

int32_t SingleDownload::ChooseNextPiece() {
  EligibilityDelegate<SingleDownload> eligible(this, &SingleDownload::WantsPiece);
  return coordinator_.Selector().Choose(eligible);
}

void SingleDownload::FillRequests(Vector<uint32_t> candidates) {
  if (connection_.IsClosed()) return;
  PeerSession& session = coordinator_.Session();
  SessionStorage& storage = session.Storage();
  if (session.Params().upOnly) {
    interested_ = false;
    connection_.SendNotInterested();
    return;
  }
  const int32_t backlog = Backlog();
  // Blocks taken back unasked do not count: the peer may have dropped them, and only a block of
  // a new request can show it.
  const auto asked = [this] { return GetActiveCount() - static_cast<int32_t>(unsent_.size()); };
  if (asked() >= backlog || coordinator_.TotalActiveRequests() >= coordinator_.MaxRequests()) return;
  if (storage.IsEndgame()) {
    RefillEndgame();
    return;
  }
  Vector<uint32_t> lostInterests;
  BlockRequest last{0, 0, 0};
  while (asked() < backlog && coordinator_.TotalActiveRequests() < coordinator_.MaxRequests()) {
    int32_t piece = -1;
    if (candidates.empty()) {
      piece = ChooseNextPiece();
    } else {
      while (!candidates.empty()) {
        const uint32_t candidate = candidates.back();
        candidates.pop_back();
        if (peerPieces_.Get(candidate) && storage.HasRequests(candidate)) {
          piece = static_cast<int32_t>(candidate);
          break;
        }
      }
    }
    if (piece < 0) break;
    SetInterested(true);
    exampleInterest_ = piece;
    BlockRequest request{static_cast<uint32_t>(piece), 0, 0};
    if (!coordinator_.NewRequest(request.piece, &request.begin, &request.length)) break;
    // The store handed out the same block twice: it has nothing new for this piece. Another
    // piece's block at the same offset is a new one: leaving it unasked would keep it marked as
    // requested with nobody asking, and the download would never end.
    if (request.piece == last.piece && request.begin == last.begin && request.length == last.length) break;
    last = request;
    if (!TakeOver(request)) Ask(request);
    if (!storage.HasRequests(request.piece)) lostInterests.push_back(request.piece);
  }
  // Nothing else is asked of the peer, so no later block can show that it dropped these; a
  // peer known to keep them is given time (TopUp).
  if (!unsent_.empty() && unsent_.size() == active_.size() && !keepsAcrossChokes_) AskUnsent();
  if (active_.empty() && interested_) SetInterested(false);
  for (uint32_t lost : lostInterests) {
    for (SingleDownload* other : coordinator_.Downloads()) {
      if (other == this || !other->interested_ || !other->active_.empty()) continue;
      if (other->exampleInterest_ >= 0 && storage.HasRequests(static_cast<uint32_t>(other->exampleInterest_))) continue;
      if (!other->peerPieces_.Get(lost)) continue;
      const int32_t next = other->ChooseNextPiece();
      if (next < 0) {
        other->SetInterested(false);
      } else {
        other->exampleInterest_ = next;
      }
    }
  }
  if (storage.IsEndgame()) {
    for (SingleDownload* download : coordinator_.Downloads()) {
      for (const BlockRequest& request : download->active_) coordinator_.EndgameRequests().insert(request);
    }
    for (SingleDownload* download : coordinator_.Downloads()) download->RefillEndgame();
  }
}

void SingleDownload::RefillEndgame() {
  if (connection_.IsClosed()) return;
  Vector<BlockRequest> want;
  for (const BlockRequest& request : coordinator_.EndgameRequests()) {
    if (peerPieces_.Get(request.piece) && active_.count(request) == 0) want.push_back(request);
  }
  if (interested_ && active_.empty() && want.empty()) {
    SetInterested(false);
    return;
  }
  if (!interested_ && !want.empty()) SetInterested(true);
  if (choked_) return;
  Shuffle(want);
  const int32_t room = std::max(0, std::min(Backlog() - GetActiveCount(),
                                            coordinator_.MaxRequests() - coordinator_.TotalActiveRequests()));
  if (want.size() > static_cast<size_t>(room)) want.resize(static_cast<size_t>(room));
  for (const BlockRequest& request : want) {
    if (!TakeOver(request)) Ask(request);
  }
  if (!unsent_.empty() && unsent_.size() == active_.size() && !keepsAcrossChokes_) AskUnsent();
  // Endgame requests go out at once, all in one write.
  connection_.SendQueuedRequests(1);
}

void SingleDownload::ReturnRequests() {
  probing_ = false;
  unsent_.clear();
  connection_.DropQueuedRequests();
  if (active_.empty()) return;
  SessionStorage& storage = coordinator_.Session().Storage();
  if (returned_.size() + active_.size() > kMaxReturned) returned_.clear();
  returned_.insert(active_.begin(), active_.end());
  if (storage.IsEndgame()) {
    active_.clear();
    return;
  }
  Vector<uint32_t> pieces;
  for (const BlockRequest& request : active_) {
    storage.RequestLost(request.piece, request.begin, request.length);
    if (std::find(pieces.begin(), pieces.end(), request.piece) == pieces.end()) pieces.push_back(request.piece);
  }
  active_.clear();
  const bool upOnly = coordinator_.Session().Params().upOnly;
  for (SingleDownload* other : coordinator_.OthersShuffled(this)) {
    if (!other->choked_) {
      other->FillRequests(pieces);
      continue;
    }
    if (other->interested_) continue;
    if (upOnly) {
      other->interested_ = false;
      other->connection_.SendNotInterested();
      continue;
    }
    for (uint32_t piece : pieces) {
      if (other->peerPieces_.Get(piece) && storage.HasRequests(piece)) {
        other->SetInterested(true);
        break;
      }
    }
  }
}

void SingleDownload::OnChoke() {
  if (choked_) return;
  choked_ = true;
  ReturnRequests();
}

void SingleDownload::OnUnchoke() {
  if (!choked_) return;
  choked_ = false;
  lastBlockMilliseconds_ = NowMilliseconds();  // what it held is given its time from now
  if (interested_) FillRequestsAny();
}

bool SingleDownload::IsSeedWithSeed() const {
  return coordinator_.Session().Storage().IsDone() && peerPieces_.HasAll();
}

void SingleDownload::OnHave(uint32_t piece) {
  if (peerPieces_.Get(piece)) return;
  peerPieces_.Set(piece, true);
  coordinator_.Selector().AddHave(piece);
  SessionStorage& storage = coordinator_.Session().Storage();
  if (IsSeedWithSeed()) {
    connection_.Close();
    return;
  }
  if (storage.IsEndgame()) {
    RefillEndgame();
    return;
  }
  if (storage.HasRequests(piece) && !coordinator_.Session().Params().upOnly) {
    if (!choked_) {
      FillRequests({piece});
    } else if (!interested_) {
      SetInterested(true);
    }
  }
}

void SingleDownload::OnBitfield(PieceBitfield&& pieces) {
  // A second bitfield replaces the first: the picker forgets what the first one counted.
  for (uint32_t i = 0; i < peerPieces_.Count(); ++i) {
    if (peerPieces_.Get(i)) coordinator_.Selector().RemoveHave(i);
  }
  peerPieces_ = std::move(pieces);
  for (uint32_t i = 0; i < peerPieces_.Count(); ++i) {
    if (peerPieces_.Get(i)) coordinator_.Selector().AddHave(i);
  }
  if (IsSeedWithSeed()) {
    connection_.Log().WriteLine("closing cuz i'm a seed and so is this guy");
    connection_.Close();
    return;
  }
  if (coordinator_.Session().Params().upOnly) return;
  SessionStorage& storage = coordinator_.Session().Storage();
  if (storage.IsEndgame()) {
    for (const BlockRequest& request : coordinator_.EndgameRequests()) {
      if (peerPieces_.Get(request.piece)) {
        SetInterested(true);
        return;
      }
    }
    return;
  }
  for (uint32_t i = 0; i < peerPieces_.Count(); ++i) {
    if (peerPieces_.Get(i) && storage.HasRequests(i)) {
      SetInterested(true);
      return;
    }
  }
}

bool SingleDownload::OnPiece(uint32_t piece, uint32_t begin, uint32_t length, const uint8_t* data) {
  lastBlockTime_ = Now();
  lastBlockMilliseconds_ = NowMilliseconds();
  const BlockRequest block{piece, begin, length};
  PeerSession& session = coordinator_.Session();
  SessionStorage& storage = session.Storage();
  const auto found = active_.find(block);
  if (found != active_.end()) {
    active_.erase(found);
    if (unsent_.erase(block) != 0) {
      keepsAcrossChokes_ = true;  // answered a request it had before its choke
    } else if (!unsent_.empty()) {
      // A later request answered first: the peer dropped what it held at its choke.
      AskUnsent();
    }
  } else {
    // Unasked blocks are dropped; one asked before a choke is kept while its piece needs it.
    const auto back = returned_.find(block);
    if (back == returned_.end()) return false;
    returned_.erase(back);
    keepsAcrossChokes_ = true;
    if (!storage.NeedsBlock(piece, begin, length)) return false;
  }
  SampleRoundTrip(block);
  const DownloadMeters& meters = coordinator_.Meters();
  meter_.Update(length);
  if (meters.estimate != nullptr) meters.estimate->AddBytes(length);
  if (meters.download != nullptr) meters.download->Update(length);
  if (meters.secondDownload != nullptr) meters.secondDownload->Update(length);
  if (connection_.IsLocalPeer() && meters.localDownload != nullptr) meters.localDownload->Update(length);
  if (session.SpeedMode() == 2 && meters.fastDownload != nullptr) meters.fastDownload->Update(length);
  const bool endgame = storage.IsEndgame();
  if (endgame) coordinator_.EndgameRequests().erase(block);
  // The next requests go out before the block is stored once a batch of them is due: a piece
  // that completes here is checked and written while the peer already sends what follows.
  if (!endgame && !choked_) {
    FillRequestsAny();
    connection_.SendQueuedRequests(RequestBatch());
  }
  const int result = storage.StoreBlock(piece, begin, data, length);
  if (storage.IsVerificationError()) return false;
  if (result == kBlockDone) {
    const bool complete = storage.HasPiece(piece);
    if (complete) coordinator_.Selector().MarkComplete(piece);
    if (endgame) {
      for (SingleDownload* other : coordinator_.Downloads()) {
        if (other == this || !other->interested_) continue;
        if (other->choked_) {
          other->RefillEndgame();
          continue;
        }
        const auto copy = other->active_.find(block);
        if (copy != other->active_.end()) {
          other->active_.erase(copy);
          other->connection_.SendCancel(piece, begin, length);
          other->RefillEndgame();
        }
      }
    }
    if (!choked_) FillRequestsAny();
    if (storage.IsDone()) {
      for (SingleDownload* download : coordinator_.Downloads()) {
        if (download->peerPieces_.HasAll()) download->connection_.Close();
      }
    }
    return complete;
  }
  // The piece failed: it counts against this peer unless our own disk failed us.
  if (!storage.IsIoError()) ++badPieces_;
  if (storage.IsEndgame()) {
    while (storage.HasRequests(piece)) {
      BlockRequest again{piece, 0, 0};
      if (!storage.NewBlockRequest(piece, &again.begin, &again.length)) break;
      coordinator_.EndgameRequests().insert(again);
    }
    for (SingleDownload* download : coordinator_.Downloads()) download->RefillEndgame();
  } else {
    Vector<SingleDownload*> unchoked = coordinator_.UnchokedDownloads();
    Shuffle(unchoked);
    for (SingleDownload* download : unchoked) download->FillRequests({piece});
  }
  return false;
}

void SingleDownload::OnDisconnect() {
  for (uint32_t i = 0; i < peerPieces_.Count(); ++i) {
    if (peerPieces_.Get(i)) coordinator_.Selector().RemoveHave(i);
  }
  ReturnRequests();
}

}  // namespace Downloader
