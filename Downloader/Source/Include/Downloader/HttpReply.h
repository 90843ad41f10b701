// The reader of one HTTP/1.0 reply, fed its bytes as they arrive: the status line (interim 1xx
// lines skipped), the headers, and a body sized by Content-Length, by a byte range or by chunks,
// or ended by the server's close. Replies come from outside: the status line and headers are
// capped (kMaxHeaderBytes in all), the body at the cap it is given, and a reply is whole only
// when every byte it announced arrived; anything else ends in an HttpError, never in a body that
// looks whole but is not.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Quorvane/Sys/Containers.h"

namespace Downloader {

enum class HttpError : int32_t {
  kNone = 0,
  kBadUrl,               // not an http URL this client can ask (or one with control characters)
  kResolveFailed,        // the host name gives no address
  kConnectFailed,
  kNoReply,              // the connection ended before any byte came
  kNoStatusLine,         // the reply holds no final status line
  kHeadersTooLong,
  kLineTooLong,          // a status, chunk or recognised header line that does not fit
  kHeadersCut,           // the connection ended inside the headers
  kBadLength,            // an unreadable Content-Length
  kBadRange,             // a 206 whose Content-Range does not say which bytes it holds
  kBodyTooLarge,         // more than the cap
  kBadChunk,             // an unreadable chunk size
  kUnsupportedEncoding,  // a Transfer-Encoding other than chunked
  kBodyCut,              // the connection ended before the announced body was whole
  kConnectionReset,      // a body of unknown length ended by an error, not by the server's close
  kNoRedirect,           // a 3xx without a Location
  kTooManyRedirects,
  kBadRedirect,          // a Location that cannot be asked
  kTimedOut,
  kStopped,
};

// A short text for the error ("none" for kNone).
const char* HttpErrorText(HttpError error);

class HttpReply {
 public:
  static constexpr size_t kMaxHeaderBytes = 65536;
  static constexpr size_t kLineCapacity = 1460;  // at most 1459 characters of a line are kept
  static constexpr int kHeaderSlots = 32;
  // Slots of the recognised headers.
  enum HeaderSlot : int {
    kAcceptRanges = 4,
    kCacheControl = 6,
    kConnection = 7,
    kContentLength = 8,
    kContentType = 9,
    kContentRange = 10,
    kDate = 11,
    kETag = 12,
    kExpires = 14,
    kLastModified = 22,
    kLocation = 23,
    kServer = 28,
    kTransferEncoding = 30,
  };

  enum class Outcome {
    kPending,     // not known yet
    kBody,        // a 2xx reply whose body is whole
    kStatusOnly,  // a status of 400 or more; the body is not kept
    kRedirect,    // a 3xx reply with a Location
    kFailed,      // Error() says why
  };

  explicit HttpReply(size_t maxBody);

  // Reads the bytes of one delivery; every byte is taken. False once the reply has failed.
  bool Feed(const uint8_t* data, size_t length);
  // The connection ended: 0 for the server's orderly close, else the socket error.
  void End(int closeReason);

  // Known before the end for a whole body, a redirect and a status of 400 or more.
  Outcome Result() const;
  HttpError Error() const { return error_; }
  int Status() const { return status_; }
  // The value of a recognised header of a 2xx or 3xx reply; null when it did not come.
  const char* Header(int slot) const;
  const uint8_t* Body() const { return body_.data(); }
  size_t BodyLength() const { return body_.size(); }
  bool HeadersEnded() const { return headersEnded_; }

 private:
  enum class State { kStatusLine, kChunkSize, kHeaders2xx, kHeaders3xx, kBody, kDone, kIgnoreRest, kFailed };

  bool Fail(HttpError error);
  bool IsLineState() const;
  void TakeLineByte(uint8_t c);
  bool EndLine();
  bool StatusLine(const char* line, size_t length);
  bool HeaderLine(const char* line, size_t length);
  bool EndOfHeaders();
  bool ChunkSizeLine(const char* line, size_t length);
  size_t TakeBody(const uint8_t* data, size_t length);

  size_t maxBody_;
  State state_ = State::kStatusLine;
  int status_ = 0;
  HttpError error_ = HttpError::kNone;
  bool anyBytes_ = false;
  bool ended_ = false;
  bool headersEnded_ = false;
  bool crSeen_ = false;
  char line_[kLineCapacity];
  size_t lineLength_ = 0;
  bool lineOverflow_ = false;
  size_t headerBytes_ = 0;
  bool present_[kHeaderSlots] = {};
  Quorvane::STL::String headers_[kHeaderSlots];
  bool chunked_ = false;
  bool finalChunk_ = false;
  uint64_t chunkLeft_ = 0;
  bool hasExpected_ = false;
  uint64_t expected_ = 0;
  Quorvane::STL::Vector<uint8_t> body_;
};

}  // namespace Downloader
