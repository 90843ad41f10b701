/*
 * Feeds a server reply to the HTTP reader in pieces of a chosen size, ends the connection, and
 * checks that the final outcome agrees with the error, status, headers and body length. The first
 * two bytes set the piece size, the close reason and the body limit.
 */
#include <algorithm>

#include "Downloader/HttpReply.h"
#include "fuzz/FuzzTargets.h"

namespace QuorvaneFuzz {

int HttpReplyRead(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // Zero would keep the feeding loop from advancing, so it stands for the whole reply in one
  // piece.
  const size_t step = data[0] == 0 ? size : data[0];
  const int closeReason = (data[1] & 1) != 0 ? 104 : 0;
  // A second byte of 0x51 gives a limit of 32 bytes and close reason 104.
  const size_t maxBody = 1u << (data[1] >> 4);  // 1 byte to 32 KiB
  data += 2;
  size -= 2;
  Downloader::HttpReply reply(maxBody);
  for (size_t at = 0; at < size; at += step) reply.Feed(data + at, std::min(step, size - at));
  reply.End(closeReason);
  const Downloader::HttpReply::Outcome outcome = reply.Result();
  QV_FUZZ_CHECK(outcome != Downloader::HttpReply::Outcome::kPending);
  QV_FUZZ_CHECK(reply.BodyLength() <= maxBody);
  if (outcome == Downloader::HttpReply::Outcome::kFailed) {
    QV_FUZZ_CHECK(reply.Error() != Downloader::HttpError::kNone);
  } else {
    QV_FUZZ_CHECK(reply.Error() == Downloader::HttpError::kNone);
  }
  if (outcome == Downloader::HttpReply::Outcome::kBody) {
    QV_FUZZ_CHECK(reply.HeadersEnded() && reply.Status() >= 200 && reply.Status() < 300);
    // A body without a length or chunks is whole only after the server's own close.
    if (reply.Header(Downloader::HttpReply::kContentLength) == nullptr &&
        reply.Header(Downloader::HttpReply::kTransferEncoding) == nullptr && reply.Status() != 206) {
      QV_FUZZ_CHECK(closeReason == 0);
    }
  }
  if (outcome == Downloader::HttpReply::Outcome::kRedirect) {
    QV_FUZZ_CHECK(reply.Header(Downloader::HttpReply::kLocation) != nullptr);
  }
  return 0;
}

}  // namespace QuorvaneFuzz
