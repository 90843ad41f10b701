// The HTTP/1.0 reply reader on scripted replies, each fed whole and cut into deliveries of every
// size: the outcome never depends on where the cuts fall.
#include "Downloader/HttpReply.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using Downloader::HttpError;
using Downloader::HttpReply;
using Outcome = HttpReply::Outcome;

// Runs scripted server replies through a reader and checks what it concludes, using no network.
// The helper builds a new reader for each run, pushes the bytes in, signals the end of the
// connection and copies the verdict into this plain struct, so no state passes from one run to the
// next. The table test goes through that helper for every case and piece size. The last test
// drives readers directly instead, because it checks answers that must be there before the end is
// signalled.
struct Fed {
  Outcome outcome;
  HttpError error;
  int status;
  std::string body;
};

// Feeds the reply in pieces of `step` bytes (0: whole), then ends the connection.
Fed Feed(const std::string& reply, size_t step, int closeReason = 0, size_t maxBody = 1 << 20) {
  HttpReply reader(maxBody);
  const auto* bytes = reinterpret_cast<const uint8_t*>(reply.data());
  // Zero would keep the loop below from advancing, so it becomes the full length. An empty reply
  // gets 1 instead; the loop then never runs and the reader sees only the end of the connection.
  if (step == 0) step = reply.size() == 0 ? 1 : reply.size();
  // The last piece is shortened to what is left: 10 bytes in steps of 3 go in as 3, 3, 3 and 1.
  // The return value is ignored, so bytes keep coming after the reader has failed or has its whole
  // body, and the verdict must survive them.
  for (size_t at = 0; at < reply.size(); at += step) reader.Feed(bytes + at, std::min(step, reply.size() - at));
  // This must come before the results are read: a body without a length stays pending until the
  // close, and the reason given here decides whether it is whole or failed.
  reader.End(closeReason);
  // The body is copied by its length, so zero bytes in it would be kept, and it is copied here
  // because the reader is destroyed on return.
  return {reader.Result(), reader.Error(), reader.Status(),
          std::string(reinterpret_cast<const char*>(reader.Body()), reader.BodyLength())};
}

TEST(HttpReply, RepliesWholeOrFailed) {
  // Serves two cases with opposite results: the same long value is harmless in a header that is
  // not read, but fails the reply when it stands in the Location of a redirect.
  const std::string longValue(3000, 'v');
  struct Case {
    const char* what;
    std::string reply;
    Outcome outcome;
    HttpError error;
    // Expected even for failures: the last status read stays, as in 100 when only an interim reply
    // came, and it is 0 when no status line was recognised.
    int status;
    // Compared only when the outcome is a body. For other outcomes the empty string is a filler
    // and checks nothing.
    std::string body;
    // Zero stands for the server's ordinary close. Only the reset case sets another value, which
    // turns the same kind of unsized reply from a body into a failure.
    int closeReason = 0;
  };
  // Neighbouring rows often differ in one detail that moves the result. A 503 cut inside its
  // headers still counts as a status, while a 301 cut there fails because its Location is needed.
  // The length 2000000 is over the default cap of 1048576, so it fails as too large, whereas a
  // length that does not fit 64 bits is a bad length. Chunk sizes split the same way between too
  // large and bad chunk. In the backspace row, "21" followed by a backspace reads as 2, matching
  // the two body bytes.
  const Case cases[] = {
      {"a sized body", "HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\n0123456789", Outcome::kBody, HttpError::kNone, 200,
       "0123456789"},
      {"chunks of 5 and 3", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n3;x=y\r\nabc\r\n0\r\n\r\n",
       Outcome::kBody, HttpError::kNone, 200, "helloabc"},
      {"an interim status first", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok",
       Outcome::kBody, HttpError::kNone, 200, "ok"},
      {"lone LF and lone CR line ends", "HTTP/1.0 200 OK\nContent-Length: 3\r\rabc", Outcome::kBody, HttpError::kNone,
       200, "abc"},
      {"no space after the colon", "HTTP/1.0 200 OK\r\nContent-Length:4\r\n\r\nwxyz", Outcome::kBody, HttpError::kNone,
       200, "wxyz"},
      {"a backspace takes back a character", "HTTP/1.0 200 OK\r\nContent-Length: 21\b\r\n\r\nab", Outcome::kBody,
       HttpError::kNone, 200, "ab"},
      {"no length, the server's close", "HTTP/1.0 200 OK\r\nServer: x\r\n\r\nuntil the end", Outcome::kBody,
       HttpError::kNone, 200, "until the end"},
      {"no length, a reset", "HTTP/1.0 200 OK\r\n\r\nuntil the", Outcome::kFailed, HttpError::kConnectionReset, 200, "",
       104},
      {"bytes after a whole body", "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nokHTTP/1.0 500 No\r\n\r\n",
       Outcome::kBody, HttpError::kNone, 200, "ok"},
      {"an empty body", "HTTP/1.0 204 No Content\r\nContent-Length: 0\r\n\r\n", Outcome::kBody, HttpError::kNone, 204,
       ""},
      {"a range", "HTTP/1.1 206 Partial\r\nContent-Range: bytes 10-13/100\r\n\r\nwxyz", Outcome::kBody,
       HttpError::kNone, 206, "wxyz"},
      {"a range of unknown total", "HTTP/1.1 206 Partial\r\nContent-Range: bytes 0-1/*\r\n\r\nab", Outcome::kBody,
       HttpError::kNone, 206, "ab"},
      {"a long header that is not read", "HTTP/1.0 200 OK\r\nSet-Cookie: " + longValue + "\r\nContent-Length: 1\r\n\r\nz",
       Outcome::kBody, HttpError::kNone, 200, "z"},
      {"not found", "HTTP/1.0 404 Not Found\r\nContent-Length: 9\r\n\r\nnot found", Outcome::kStatusOnly,
       HttpError::kNone, 404, ""},
      {"a server error, cut short", "HTTP/1.0 503 Busy\r\nContent-Le", Outcome::kStatusOnly, HttpError::kNone, 503, ""},
      {"a redirect", "HTTP/1.0 302 Found\r\nLocation: http://a/b\r\n\r\n", Outcome::kRedirect, HttpError::kNone, 302,
       ""},
      {"a redirect without a Location", "HTTP/1.0 302 Found\r\n\r\n", Outcome::kFailed, HttpError::kNoRedirect, 302, ""},
      {"not modified", "HTTP/1.0 304 Not Modified\r\n\r\n", Outcome::kFailed, HttpError::kNoRedirect, 304, ""},
      {"nothing at all", "", Outcome::kFailed, HttpError::kNoReply, 0, ""},
      {"no status line", "hello there\r\n\r\n", Outcome::kFailed, HttpError::kNoStatusLine, 0, ""},
      {"only an interim status", "HTTP/1.1 100 Continue\r\n\r\n", Outcome::kFailed, HttpError::kNoStatusLine, 100, ""},
      {"headers cut", "HTTP/1.0 200 OK\r\nContent-Length: 10\r\n", Outcome::kFailed, HttpError::kHeadersCut, 200, ""},
      {"a redirect's headers cut", "HTTP/1.0 301 Moved\r\nLocation: http://x/", Outcome::kFailed,
       HttpError::kHeadersCut, 301, ""},
      {"a body cut", "HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\n01234", Outcome::kFailed, HttpError::kBodyCut, 200,
       ""},
      {"chunks cut", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n", Outcome::kFailed,
       HttpError::kBodyCut, 200, ""},
      {"a chunk cut", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhel", Outcome::kFailed,
       HttpError::kBodyCut, 200, ""},
      {"a negative length", "HTTP/1.0 200 OK\r\nContent-Length: -5\r\n\r\nabc", Outcome::kFailed,
       HttpError::kBadLength, 200, ""},
      {"a length beyond 64 bits", "HTTP/1.0 200 OK\r\nContent-Length: 99999999999999999999\r\n\r\n", Outcome::kFailed,
       HttpError::kBadLength, 200, ""},
      {"a length beyond the cap", "HTTP/1.0 200 OK\r\nContent-Length: 2000000\r\n\r\nabc", Outcome::kFailed,
       HttpError::kBodyTooLarge, 200, ""},
      {"a bad chunk size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nab\r\n0\r\n\r\n",
       Outcome::kFailed, HttpError::kBadChunk, 200, ""},
      {"a chunk beyond the cap", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nFFFFFFFFFFFF\r\nab",
       Outcome::kFailed, HttpError::kBodyTooLarge, 200, ""},
      {"a chunk size beyond 64 bits", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1FFFFFFFFFFFFFFFF\r\n",
       Outcome::kFailed, HttpError::kBadChunk, 200, ""},
      {"another transfer encoding", "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n\r\nxx", Outcome::kFailed,
       HttpError::kUnsupportedEncoding, 200, ""},
      {"a range without Content-Range", "HTTP/1.1 206 Partial\r\n\r\nab", Outcome::kFailed, HttpError::kBadRange, 206,
       ""},
      {"a range that ends before it starts", "HTTP/1.1 206 Partial\r\nContent-Range: bytes 5-4/10\r\n\r\n",
       Outcome::kFailed, HttpError::kBadRange, 206, ""},
      {"a range past its total", "HTTP/1.1 206 Partial\r\nContent-Range: bytes 0-10/10\r\n\r\n", Outcome::kFailed,
       HttpError::kBadRange, 206, ""},
      {"a range of other units", "HTTP/1.1 206 Partial\r\nContent-Range: items 0-1/10\r\n\r\nab", Outcome::kFailed,
       HttpError::kBadRange, 206, ""},
      {"a cut Location", "HTTP/1.0 302 Found\r\nLocation: http://a/" + longValue + "\r\n\r\n", Outcome::kFailed,
       HttpError::kLineTooLong, 302, ""},
      {"headers without end", "HTTP/1.0 200 OK\r\nX-Fill: " + std::string(70000, 'h'), Outcome::kFailed,
       HttpError::kHeadersTooLong, 200, ""},
      {"many header lines", "HTTP/1.0 200 OK\r\n" + [] {
         std::string lines;
         // Each line is 21 bytes, so the block comes to 105000. No single line is long here, which
         // makes the total size of the headers the thing that fails, unlike the one endless line
         // in the case before.
         for (int i = 0; i < 5000; ++i) lines += "X-Line: value value\r\n";
         return lines;
       }(), Outcome::kFailed, HttpError::kHeadersTooLong, 200, ""},
      {"garbage without line ends", std::string(70000, 'g'), Outcome::kFailed, HttpError::kHeadersTooLong, 0, ""},
  };
  for (const Case& c : cases) {
    // Small steps cut inside line ends, numbers and chunk sizes, each at different places: 1
    // splits every CR from its LF, while 2, 3 and 7 shift the cuts. A step of 1000 cuts only the
    // long replies and equals a whole delivery for the short ones.
    for (size_t step : {size_t{0}, size_t{1}, size_t{2}, size_t{3}, size_t{7}, size_t{1000}}) {
      // Skips just the replies of 70000 bytes and more; those with the 3000-byte value still go
      // through one byte at a time.
      if (step == 1 && c.reply.size() > 20000) continue;  // byte by byte only where it is quick
      const Fed fed = Feed(c.reply, step, c.closeReason);
      EXPECT_EQ(fed.outcome, c.outcome) << c.what << ", pieces of " << step;
      EXPECT_EQ(fed.error, c.error) << c.what << ", pieces of " << step << ": " << Downloader::HttpErrorText(fed.error);
      EXPECT_EQ(fed.status, c.status) << c.what;
      if (c.outcome == Outcome::kBody) {
        EXPECT_EQ(fed.body, c.body) << c.what << ", pieces of " << step;
      }
    }
  }
}

// Outcomes that are known before the connection ends, and the headers kept.
TEST(HttpReply, KnownEarly) {
  HttpReply reply(1 << 20);
  // Ends with the blank line and carries no body byte, so the headers are complete while all 4
  // promised bytes are outstanding.
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 4\r\nLast-Modified: Tue\r\nETag: \"x\"\r\nX-Other: y\r\n\r\n";
  reply.Feed(reinterpret_cast<const uint8_t*>(head.data()), head.size());
  EXPECT_EQ(reply.Result(), Outcome::kPending);
  EXPECT_TRUE(reply.HeadersEnded());
  EXPECT_STREQ(reply.Header(HttpReply::kLastModified), "Tue");
  // The quotes are part of the value and are kept as sent.
  EXPECT_STREQ(reply.Header(HttpReply::kETag), "\"x\"");
  // A header that did not come gives null rather than an empty string, so callers must test for it
  // before use.
  EXPECT_EQ(reply.Header(HttpReply::kLocation), nullptr);
  // These 4 bytes meet the Content-Length exactly, which settles the outcome without the end of
  // the connection being signalled.
  reply.Feed(reinterpret_cast<const uint8_t*>("body"), 4);
  EXPECT_EQ(reply.Result(), Outcome::kBody);
  // A body without a length is whole only at the server's close.
  HttpReply open(1 << 20);
  const std::string unsized = "HTTP/1.0 200 OK\r\n\r\nso far";
  open.Feed(reinterpret_cast<const uint8_t*>(unsized.data()), unsized.size());
  // Six body bytes have arrived, but nothing tells the reader whether more will follow.
  EXPECT_EQ(open.Result(), Outcome::kPending);
  // A body that grows past the cap fails as it comes.
  HttpReply capped(8);
  // Ten body bytes against a cap of 8. With no Content-Length the headers cannot give the excess
  // away, so it shows only while the body is being stored.
  const std::string big = "HTTP/1.0 200 OK\r\n\r\n0123456789";
  // False comes from the very call that crosses the cap, and the error is set by then, so a caller
  // can stop without waiting for the close.
  EXPECT_FALSE(capped.Feed(reinterpret_cast<const uint8_t*>(big.data()), big.size()));
  EXPECT_EQ(capped.Error(), HttpError::kBodyTooLarge);
}

}  // namespace
