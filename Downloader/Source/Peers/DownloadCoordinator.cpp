/*
 * Owns the SingleDownload objects, one for each AddDownload call, and answers questions that span
 * them, such as the total of active requests or a shuffled list of the others. Block requests come
 * from the session's storage and are either passed on one at a time or drained into the endgame
 * list. Nothing here takes a lock, so the callers have to keep changes to the list from
 * overlapping with other uses.
 */
#include "Downloader/DownloadCoordinator.h"

#include <algorithm>
#include <cstdlib>

#include "Downloader/PeerSession.h"
#include "Downloader/SessionStorage.h"
#include "Util/CoreObject.h"

namespace Downloader {

using Quorvane::STL::Vector;

DownloadCoordinator::DownloadCoordinator(PeerSession& session, PieceSelector& selector, int32_t requestBacklog,
                                         int32_t maxRequests, int32_t ratePeriod, uint32_t pieceCount,
                                         const DownloadMeters& meters, int32_t snubTime)
    : session_(session),
      selector_(selector),
      requestBacklog_(requestBacklog),
      maxRequests_(maxRequests),
      ratePeriod_(ratePeriod),
      pieceCount_(pieceCount),
      meters_(meters),
      snubTime_(snubTime) {}

DownloadCoordinator::~DownloadCoordinator() {
  for (SingleDownload* download : downloads_) CoreDelete(download, "SingleDownload");
}

SingleDownload* DownloadCoordinator::AddDownload(PeerConnection& connection) {
  SingleDownload* download = CoreNew<SingleDownload>("SingleDownload", *this, connection);
  downloads_.push_back(download);
  return download;
}

void DownloadCoordinator::RemoveDownload(SingleDownload* download) {
  const auto found = std::find(downloads_.begin(), downloads_.end(), download);
  // A pointer that is not in the list, null included, is ignored without being followed. A known
  // one is deleted below and must not be used afterwards.
  if (found == downloads_.end()) return;
  downloads_.erase(found);
  CoreDelete(download, "SingleDownload");
}

bool DownloadCoordinator::NewRequest(uint32_t piece, uint32_t* begin, uint32_t* length) {
  return session_.Storage().NewBlockRequest(piece, begin, length);
}

int32_t DownloadCoordinator::TotalActiveRequests() const {
  int32_t total = 0;
  for (const SingleDownload* download : downloads_) total += download->GetActiveCount();
  return total;
}

Vector<SingleDownload*> DownloadCoordinator::UnchokedDownloads() const {
  Vector<SingleDownload*> unchoked;
  for (SingleDownload* download : downloads_) {
    if (!download->IsChoked()) unchoked.push_back(download);
  }
  return unchoked;
}

void DownloadCoordinator::RebuildEndgameList() {
  SessionStorage& storage = session_.Storage();
  for (uint32_t piece = 0; piece < pieceCount_; ++piece) {
    while (storage.HasRequests(piece)) {
      BlockRequest request{piece, 0, 0};
      // A refusal ends this piece even if HasRequests still says yes; without the break the loop
      // might never finish.
      if (!storage.NewBlockRequest(piece, &request.begin, &request.length)) break;
      // Entries already in endgame_ stay, as nothing clears it first.
      endgame_.insert(request);
    }
  }
}

bool DownloadCoordinator::WantsSeeds() const { return !session_.Params().upOnly; }

Vector<SingleDownload*> DownloadCoordinator::OthersShuffled(const SingleDownload* except) const {
  Vector<SingleDownload*> others;
  for (SingleDownload* download : downloads_) {
    if (download != except) others.push_back(download);
  }
  // A Fisher-Yates shuffle from the back: with three entries, i is 3 and then 2, and each time the
  // last open place swaps with a random one at or before it. An empty or single-entry list skips
  // the loop.
  for (size_t i = others.size(); i > 1; --i) std::swap(others[i - 1], others[static_cast<size_t>(std::rand()) % i]);
  return others;
}

}  // namespace Downloader
