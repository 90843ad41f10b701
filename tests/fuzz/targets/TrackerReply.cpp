#include <cstring>

#include "Downloader/TrackerClient.h"
#include "fuzz/FuzzTargets.h"

namespace QuorvaneFuzz {

using namespace Downloader;

int TrackerReplyParse(const uint8_t* data, size_t size) {
  const AnnounceResult result = ParseAnnounceResponse(data, size);
  if (result.badData) QV_FUZZ_CHECK(!result.failure);
  // A failure stops the reading: nothing after it is taken.
  if (result.failure) QV_FUZZ_CHECK(result.peers.empty() && result.servers.empty() && !result.warningPresent);
  for (const PeerAddress& peer : result.peers) QV_FUZZ_CHECK(peer.address.size() <= size);
  // A URL range expands to a bounded number of servers.
  QV_FUZZ_CHECK(result.servers.size() <= kMaxExpandedUrls + size / 8);
  // The same bytes as a compact peer list: a whole number of peers or none.
  AnnounceResult compact;
  const bool whole = ParseCompactPeers(data, size, &compact);
  QV_FUZZ_CHECK(whole == (size % 6 == 0));
  QV_FUZZ_CHECK(compact.peers.size() == (whole ? size / 6 : 0));
  return 0;
}

}  // namespace QuorvaneFuzz
