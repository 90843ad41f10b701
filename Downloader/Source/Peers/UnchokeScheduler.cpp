/*
 * Decides which peers may download from us, keeping connections_ in an order whose front is
 * favoured when spare slots are given out. Joins, departures, interest changes and Rechoke lead to
 * UpdateChokes, which works out the state of every connection afresh. It ranks interested peers by
 * rate, keeps the fastest, then adds others up to a minimum or by a random pick. PeerUpload
 * ignores a state it already has, so only changes reach the peer.
 */
#include "Downloader/UnchokeScheduler.h"

#include <algorithm>
#include <cstdlib>

#include "Downloader/PeerConnection.h"
#include "Downloader/PeerSession.h"

namespace Downloader {

using Quorvane::STL::Vector;

UnchokeScheduler::UnchokeScheduler(PeerSession& session, int32_t maxUploads, int32_t minUploads)
    : session_(session), maxUploads_(maxUploads), minUploads_(minUploads) {}

void UnchokeScheduler::AddConnection(PeerConnection& connection) {
  const int32_t n = static_cast<int32_t>(connections_.size());
  // r runs from -2 to n, so the front is three times as likely as any other place.
  const int32_t r = -2 + std::rand() % (n + 3);
  connections_.insert(connections_.begin() + std::max(0, r), &connection);
  UpdateChokes();
}

void UnchokeScheduler::RemoveConnection(PeerConnection& connection) {
  const auto found = std::find(connections_.begin(), connections_.end(), &connection);
  if (found == connections_.end()) return;
  connections_.erase(found);
  if (connection.Upload().IsInterested() && !connection.Upload().IsChoked()) UpdateChokes();
}

void UnchokeScheduler::OnPeerInterested(PeerConnection& connection) {
  // A peer that is still choked gains nothing at once: it waits for the next recomputation.
  if (!connection.Upload().IsChoked()) UpdateChokes();
}

void UnchokeScheduler::OnPeerNotInterested(PeerConnection& connection) {
  if (!connection.Upload().IsChoked()) UpdateChokes();
}

void UnchokeScheduler::Rechoke() {
  ++rechokeCount_;
  if (rechokeCount_ % 3 == 0) {
    for (size_t i = 0; i < connections_.size(); ++i) {
      const PeerUpload& upload = connections_[i]->Upload();
      if (upload.IsChoked() && upload.IsInterested()) {
        // Puts the first waiting peer where UpdateChokes reaches it first when filling up to
        // minUploads_: with C waiting, A B C D becomes C D A B.
        std::rotate(connections_.begin(), connections_.begin() + static_cast<std::ptrdiff_t>(i), connections_.end());
        break;
      }
    }
  }
  UpdateChokes();
}

void UnchokeScheduler::UpdateChokes() {
  const bool seeding = session_.IsComplete();
  struct Ranked {
    PeerConnection* connection;
    double rate;
  };
  Vector<Ranked> ranked;
  for (PeerConnection* connection : connections_) {
    if (connection->IsClosed() || !connection->Upload().IsInterested()) continue;
    if (!connection->HasDownload()) continue;
    if (!seeding && connection->Download().IsSnubbed()) continue;
    // A complete session downloads nothing, so peers are ranked by how fast they take data from
    // us.
    const double rate = seeding ? connection->Upload().GetRate() : connection->Download().GetDownloadRate();
    ranked.push_back({connection, rate});
  }
  std::stable_sort(ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) { return a.rate > b.rate; });
  // Holds one slot back for the pick below: with maxUploads_ at 4, six ranked peers are cut to
  // three, while three stay three.
  if (maxUploads_ > 0 && ranked.size() >= static_cast<size_t>(maxUploads_)) ranked.resize(static_cast<size_t>(maxUploads_ - 1));
  if (maxUploads_ <= 0) ranked.clear();
  int32_t count = static_cast<int32_t>(ranked.size());
  const size_t optimistic = connections_.empty() ? 0 : static_cast<size_t>(std::rand()) % connections_.size();
  bool hit = false;
  const int probe = session_.ProbeState();
  for (size_t k = 0; k < connections_.size(); ++k) {
    PeerConnection* connection = connections_[k];
    PeerUpload& upload = connection->Upload();
    bool unchoke = false;
    if (probe == 0) {
      const bool preferred = std::any_of(ranked.begin(), ranked.end(), [&](const Ranked& r) { return r.connection == connection; });
      if (preferred) {
        unchoke = true;
      } else if (count < minUploads_ || (!hit && k == optimistic)) {
        unchoke = true;
        // An uninterested peer is unchoked without using up a slot. An interested one also sets
        // hit, which cancels a random pick still to come.
        if (upload.IsInterested()) {
          count += 1;
          hit = true;
        }
      }
    } else if (probe == 2) {
      // Here only the random pick is unchoked; in states other than 0 and 2 everyone is choked.
      if (!hit && k == optimistic) {
        unchoke = true;
        hit = true;
      }
    }
    if (unchoke) {
      upload.Unchoke();
    } else {
      upload.Choke();
    }
  }
}

}  // namespace Downloader
