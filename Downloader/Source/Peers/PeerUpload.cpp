/*
 * Serves one peer's block requests. They arrive through OnRequest and wait in queued_ until Flush
 * reads them from storage and sends them while the connection has room within window_. Flush first
 * calls AdaptWindow, which resizes that window by how the previous fill drained. Interest changes
 * go to the scheduler, which answers through Choke and Unchoke; a choke or a loss of interest
 * empties the queue.
 */
#include <algorithm>

#include "Downloader/PeerConnection.h"
#include "Downloader/PeerSession.h"
#include "Downloader/SessionStorage.h"
#include "Downloader/UnchokeScheduler.h"
#include "Quorvane/Sys/Time.h"

namespace Downloader {

namespace {

constexpr uint32_t kShrinkAfterMs = 2000;
// A window the line drained this soon after it was filled held the peer back.
constexpr uint32_t kFastDrainMs = 20;

}  // namespace

PeerUpload::PeerUpload(PeerConnection& connection, UnchokeScheduler& scheduler, PeerSession& session,
                       uint32_t largestRequest, int32_t ratePeriod, int32_t startOffset)
    : connection_(connection),
      scheduler_(scheduler),
      session_(session),
      largestRequest_(largestRequest),
      meter_(ratePeriod, startOffset) {}

void PeerUpload::OnInterested() {
  if (interested_) return;
  interested_ = true;
  scheduler_.OnPeerInterested(connection_);
}

void PeerUpload::OnNotInterested() {
  if (!interested_) return;
  // Cleared before the scheduler is told, because UpdateChokes reads it to rank peers.
  interested_ = false;
  queued_.clear();
  scheduler_.OnPeerNotInterested(connection_);
}

void PeerUpload::OnRequest(uint32_t piece, uint32_t begin, uint32_t length) {
  // Tested before the choke, so even a choked peer is disconnected for breaking a limit; its valid
  // requests are just ignored.
  if (!interested_ || length > largestRequest_ || queued_.size() > kMaxQueuedRequests) {
    connection_.Close();
    return;
  }
  if (choked_) return;
  queued_.insert({piece, begin, length});
  Flush();
}

void PeerUpload::OnCancel(uint32_t piece, uint32_t begin, uint32_t) { queued_.erase({piece, begin, 0}); }

void PeerUpload::Choke() {
  if (choked_) return;
  choked_ = true;
  queued_.clear();
  connection_.SendChoke();
}

void PeerUpload::Unchoke() {
  if (!choked_) return;
  choked_ = false;
  connection_.SendUnchoke();
}

void PeerUpload::AdaptWindow() {
  const uint32_t now = Quorvane::Time::GetMonotonicMilliseconds();
  const size_t peers = std::max<size_t>(1, scheduler_.Connections().size());
  // The budget is split evenly among connections, but the cap stays at kFirstSendWindow or above
  // however many there are.
  const uint64_t largest = std::max<uint64_t>(kFirstSendWindow, kSendBudget / peers);
  window_ = std::min(window_, largest);
  if (!filled_) {
    // With nothing left waiting, the shrink timer restarts, so idle time does not count against
    // the peer.
    drainedTime_ = now;
    return;
  }
  if (connection_.QueuedSendBytes() == 0) {
    // Everything went out soon after we filled it: the line waited for us.
    if (now - filledTime_ <= kFastDrainMs) window_ = window_ == 0 ? kFirstSendWindow : std::min(window_ * 2, largest);
    drainedTime_ = now;
  } else if (now - drainedTime_ >= kShrinkAfterMs) {
    // The peer has not taken the window for a while: it needs less of our memory.
    window_ = window_ / 2 < kFirstSendWindow ? 0 : window_ / 2;
    // Restarting the timer keeps halvings at least 2000 ms apart.
    drainedTime_ = now;
  }
}

void PeerUpload::Flush() {
  if (queued_.empty() || connection_.IsClosed()) return;
  AdaptWindow();
  while (!queued_.empty() && !connection_.IsClosed() && connection_.IsReadyToSend(window_)) {
    const Queued next = *queued_.begin();
    queued_.erase(queued_.begin());
    block_.resize(next.length);
    // A failed read drops the request, unsent and unmetered.
    if (!session_.Storage().ReadBlock(next.piece, next.begin, next.length, block_.data())) continue;
    meter_.Update(next.length);
    connection_.SendPiece(next.piece, next.begin, block_.data(), next.length);
  }
  // Requests left over mean the window was the limit, which the next AdaptWindow judges by
  // filledTime_.
  filled_ = !queued_.empty();
  if (filled_) filledTime_ = Quorvane::Time::GetMonotonicMilliseconds();
}

}  // namespace Downloader
