/*
 * Turns the bytes of an HTTP/1.x reply, delivered in pieces of any size, into a status, the
 * recognised headers and a body. Feed drives a state machine: status, header and chunk-size bytes
 * gather in line_ until EndLine hands the line to the parser for the current state, while body
 * bytes are copied in bulk by TakeBody. The blank line after the headers decides how the body is
 * delimited: by chunks, by a known length or by the close of the connection. End has to be called
 * at that close, since only then can a cut reply be told from a whole one. The first failure is
 * final, and Result reads the outcome from the state and the status.
 */
#include "Downloader/HttpReply.h"

#include <strings.h>

#include <cstring>
#include <limits>

namespace Downloader {

namespace {

struct HeaderName {
  const char* name;
  bool recognised;
};

// The header table: every slot has a name, but only some are read from replies.
constexpr HeaderName kHeaderNames[HttpReply::kHeaderSlots] = {
    {"Accept", false},
    {"Accept-Charset", false},
    {"Accept-Encoding", false},
    {"Accept-Language", false},
    {"Accept-Ranges", true},
    {"Authorization", false},
    {"Cache-Control", true},
    {"Connection", true},
    {"Content-Length", true},
    {"Content-Type", true},
    {"Content-Range", true},
    {"Date", true},
    {"ETag", true},
    {"Expect", false},
    {"Expires", true},
    {"From", false},
    {"Host", false},
    {"If-Match", false},
    {"If-Modified-Since", false},
    {"If-None-Match", false},
    {"If-Range", false},
    {"If-Unmodified-Since", false},
    {"Last-Modified", true},
    {"Location", true},
    {"Max-Forwards", false},
    {"Proxy-Authorization", false},
    {"Range", false},
    {"Referer", false},
    {"Server", true},
    {"TE", false},
    {"Transfer-Encoding", true},
    {"User-Agent", false},
};

// Reserved when no length is known; the body still grows beyond it as bytes come.
constexpr size_t kInitialBody = 2048;
constexpr size_t kLargestReserve = 65536;  // a stated length is trusted only as far as bytes come

bool IsSpace(char c) { return c == ' ' || c == '\t'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A decimal number of the whole text; false for anything else or a value beyond 64 bits.
bool ParseDecimal(const char* text, size_t length, uint64_t* value) {
  if (length == 0) return false;
  uint64_t result = 0;
  for (size_t i = 0; i < length; ++i) {
    if (!IsDigit(text[i])) return false;
    const uint64_t digit = static_cast<uint64_t>(text[i] - '0');
    // Tests before multiplying, so result never wraps. With 1844674407370955161 read so far, a
    // next digit of 5 gives exactly the 64-bit maximum and passes, while 6 is refused.
    if (result > (std::numeric_limits<uint64_t>::max() - digit) / 10) return false;
    result = result * 10 + digit;
  }
  *value = result;
  return true;
}

// Reads decimal digits at *at; false when there are none or they overflow.
bool ReadNumber(const char* text, size_t length, size_t* at, uint64_t* value) {
  // The caller's position moves only on success, and then to the first character that is not a
  // digit.
  size_t end = *at;
  while (end < length && IsDigit(text[end])) ++end;
  if (!ParseDecimal(text + *at, end - *at, value)) return false;
  *at = end;
  return true;
}

// Narrows the caller's view without copying; a text of blanks alone ends with length 0.
void Trim(const char*& text, size_t& length) {
  while (length > 0 && IsSpace(*text)) {
    ++text;
    --length;
  }
  while (length > 0 && IsSpace(text[length - 1])) --length;
}

}  // namespace

const char* HttpErrorText(HttpError error) {
  switch (error) {
    case HttpError::kNone: return "none";
    case HttpError::kBadUrl: return "the URL cannot be asked over HTTP";
    case HttpError::kResolveFailed: return "the host name gives no address";
    case HttpError::kConnectFailed: return "the connection could not be made";
    case HttpError::kNoReply: return "the server closed the connection without a reply";
    case HttpError::kNoStatusLine: return "the reply has no status line";
    case HttpError::kHeadersTooLong: return "the reply's headers are too long";
    case HttpError::kLineTooLong: return "a line of the reply is too long";
    case HttpError::kHeadersCut: return "the reply ended inside its headers";
    case HttpError::kBadLength: return "the reply's Content-Length cannot be read";
    case HttpError::kBadRange: return "the reply's Content-Range does not fit";
    case HttpError::kBodyTooLarge: return "the reply's body is too large";
    case HttpError::kBadChunk: return "a chunk size of the reply cannot be read";
    case HttpError::kUnsupportedEncoding: return "the reply's Transfer-Encoding is not chunked";
    case HttpError::kBodyCut: return "the reply ended before its body was whole";
    case HttpError::kConnectionReset: return "the connection broke during the reply's body";
    case HttpError::kNoRedirect: return "a redirect names no Location";
    case HttpError::kTooManyRedirects: return "too many redirects";
    case HttpError::kBadRedirect: return "a redirect names a Location that cannot be asked";
    case HttpError::kTimedOut: return "the request timed out";
    case HttpError::kStopped: return "the request was stopped";
  }
  // Reached by a value that names no enumerator, which is possible because error codes also arrive
  // as cast integers.
  return "unknown";
}

HttpReply::HttpReply(size_t maxBody) : maxBody_(maxBody) {}

// Keeps the first error, so a later consequence cannot hide the cause. It returns false so that
// parsers can fail and leave in one statement.
bool HttpReply::Fail(HttpError error) {
  if (state_ != State::kFailed) {
    state_ = State::kFailed;
    error_ = error;
  }
  return false;
}

bool HttpReply::IsLineState() const {
  return state_ == State::kStatusLine || state_ == State::kChunkSize || state_ == State::kHeaders2xx ||
         state_ == State::kHeaders3xx;
}

void HttpReply::TakeLineByte(uint8_t c) {
  if (c == 0x08) {  // a backspace takes back the character before it
    if (lineLength_ > 0) --lineLength_;
    return;
  }
  // Excess bytes are dropped and only flagged here, because whether a cut line matters depends on
  // the state and the header name, which EndLine examines.
  if (lineLength_ < kLineCapacity - 1) {
    line_[lineLength_++] = static_cast<char>(c);
  } else {
    lineOverflow_ = true;
  }
}

// Returns false only once the reply has failed. Bytes after a complete reply are ignored and still
// give true.
bool HttpReply::Feed(const uint8_t* data, size_t length) {
  if (length != 0) anyBytes_ = true;
  size_t i = 0;
  while (i < length) {
    if (state_ == State::kFailed) return false;
    if (state_ == State::kDone || state_ == State::kIgnoreRest) return true;
    // A CR and the LF after it are one line end, also across deliveries and states.
    if (crSeen_) {
      crSeen_ = false;
      // The LF is dropped before the state is looked at. Without this, the LF that ends a
      // chunk-size line would become the first byte of the chunk's data.
      if (data[i] == '\n') {
        ++i;
        continue;
      }
    }
    if (state_ == State::kBody) {
      i += TakeBody(data + i, length - i);
      continue;
    }
    const uint8_t c = data[i++];
    // The count covers line ends and skipped lines too and is not reset by an interim reply, so
    // endless 1xx replies also reach the limit. Chunk-size lines come after the headers and are
    // left out.
    if (state_ != State::kChunkSize && ++headerBytes_ > kMaxHeaderBytes) return Fail(HttpError::kHeadersTooLong);
    if (c == '\r' || c == '\n') {
      crSeen_ = c == '\r';
      if (!EndLine()) return false;
    } else {
      TakeLineByte(c);
    }
  }
  return state_ != State::kFailed;
}

bool HttpReply::EndLine() {
  // Resetting the length leaves the characters in line_ untouched, so the parsers can still read
  // them, and every return below leaves an empty line for the next bytes.
  const char* line = line_;
  const size_t length = lineLength_;
  const bool overflow = lineOverflow_;
  lineLength_ = 0;
  lineOverflow_ = false;
  switch (state_) {
    case State::kStatusLine:
      // An overlong line that does not start like a status line goes on to StatusLine, which skips
      // it.
      if (overflow && length >= 5 && std::memcmp(line, "HTTP/", 5) == 0) return Fail(HttpError::kLineTooLong);
      return StatusLine(line, length);
    case State::kChunkSize:
      if (overflow) return Fail(HttpError::kLineTooLong);
      return ChunkSizeLine(line, length);
    case State::kHeaders2xx:
    case State::kHeaders3xx:
      // Backspaces can bring an overflowed line back to length 0; the flag keeps it from passing
      // for the blank line that ends the headers.
      if (length == 0 && !overflow) return EndOfHeaders();
      if (overflow) {
        // A cut value of a header that is read would be taken for the real one.
        const char* colon = static_cast<const char*>(std::memchr(line, ':', length));
        // No colon in the kept part means the name alone filled the buffer or the line is no
        // header; either way nothing that is read gets lost.
        if (colon == nullptr) return true;
        for (int slot = 0; slot < kHeaderSlots; ++slot) {
          const size_t nameLength = static_cast<size_t>(colon - line);
          if (kHeaderNames[slot].recognised && std::strlen(kHeaderNames[slot].name) == nameLength &&
              strncasecmp(line, kHeaderNames[slot].name, nameLength) == 0) {
            return Fail(HttpError::kLineTooLong);
          }
        }
        return true;
      }
      return HeaderLine(line, length);
    default:
      return true;
  }
}

bool HttpReply::StatusLine(const char* line, size_t length) {
  const char* space = static_cast<const char*>(std::memchr(line, ' ', length));
  // Skipped lines leave the state at kStatusLine, so text before the real status line is tolerated
  // until the header limit is reached.
  if (space == nullptr || length < 7 || std::memcmp(line, "HTTP/1.", 7) != 0) return true;  // not a status line
  size_t at = static_cast<size_t>(space - line) + 1;
  size_t end = at;
  while (end < length && line[end] != ' ') ++end;
  uint64_t status = 0;
  // Exactly three digits are needed: in "HTTP/1.1 200 OK" at is 9 and end is 12. A value such as
  // 099 is skipped like any other line.
  if (end - at != 3 || !ParseDecimal(line + at, 3, &status) || status < 100) return true;
  status_ = static_cast<int>(status);
  for (int slot = 0; slot < kHeaderSlots; ++slot) {
    present_[slot] = false;
    headers_[slot].clear();
  }
  // The state stays kStatusLine, so the interim reply's own headers and blank line are passed over
  // as lines that are no status line.
  if (status_ < 200) return true;  // interim: the real status line follows
  if (status_ < 300) {
    state_ = State::kHeaders2xx;
  } else if (status_ < 400) {
    state_ = State::kHeaders3xx;
  } else {
    // The headers of such a reply are not parsed, so Header gives null for every slot.
    state_ = State::kIgnoreRest;  // the status is the whole answer
  }
  return true;
}

bool HttpReply::HeaderLine(const char* line, size_t length) {
  const char* colon = static_cast<const char*>(std::memchr(line, ':', length));
  if (colon == nullptr) return true;
  const size_t nameLength = static_cast<size_t>(colon - line);
  const char* value = colon + 1;
  size_t valueLength = length - nameLength - 1;
  Trim(value, valueLength);
  for (int slot = 0; slot < kHeaderSlots; ++slot) {
    // Lengths are compared first, so a name that is only the beginning of a table entry does not
    // match. Blanks before the colon count as part of the name and prevent a match.
    if (!kHeaderNames[slot].recognised || std::strlen(kHeaderNames[slot].name) != nameLength ||
        strncasecmp(line, kHeaderNames[slot].name, nameLength) != 0) {
      continue;
    }
    // A repeated header replaces the earlier value.
    headers_[slot].assign(value, valueLength);
    present_[slot] = true;
    break;
  }
  return true;
}

// The order of the checks sets the precedence: a redirect needs only its Location, chunked coding
// overrides both length headers, and for an unchunked 206 the range alone gives the length.
bool HttpReply::EndOfHeaders() {
  headersEnded_ = true;
  if (state_ == State::kHeaders3xx) {
    if (!present_[kLocation] || headers_[kLocation].empty()) return Fail(HttpError::kNoRedirect);
    state_ = State::kDone;
    return true;
  }
  if (present_[kTransferEncoding]) {
    // The whole value must match, so a list such as "gzip, chunked" is refused.
    if (strcasecmp(headers_[kTransferEncoding].c_str(), "chunked") != 0) return Fail(HttpError::kUnsupportedEncoding);
    chunked_ = true;
  }
  if (status_ == 206 && !chunked_) {
    // "bytes first-last/total", the total "*" when unknown.
    const Quorvane::STL::String& range = headers_[kContentRange];
    const char* text = range.c_str();
    const size_t length = range.size();
    // The minimum of 7 makes index 6, where the first number starts, valid. The character between
    // "bytes" and that number is skipped without being examined.
    if (!present_[kContentRange] || length < 7 || strncasecmp(text, "bytes", 5) != 0) return Fail(HttpError::kBadRange);
    size_t at = 6;
    uint64_t first = 0, last = 0, total = 0;
    if (!ReadNumber(text, length, &at, &first) || at >= length || text[at++] != '-' ||
        !ReadNumber(text, length, &at, &last) || at >= length || text[at++] != '/') {
      return Fail(HttpError::kBadRange);
    }
    // An asterisk counts only as the last character; an empty total fails in ReadNumber.
    const bool totalKnown = !(at + 1 == length && text[at] == '*');
    if (totalKnown && (!ReadNumber(text, length, &at, &total) || at != length)) return Fail(HttpError::kBadRange);
    // Both ends are inclusive, so last must lie below total. The final test refuses the one span
    // whose size would wrap to 0 when 1 is added.
    if (first > last || (totalKnown && last >= total) || last - first == std::numeric_limits<uint64_t>::max()) {
      return Fail(HttpError::kBadRange);
    }
    hasExpected_ = true;
    // For "bytes 0-499/1234" this gives 500.
    expected_ = last - first + 1;
  } else if (!chunked_ && present_[kContentLength]) {
    const Quorvane::STL::String& value = headers_[kContentLength];
    if (!ParseDecimal(value.c_str(), value.size(), &expected_)) return Fail(HttpError::kBadLength);
    hasExpected_ = true;
  }
  // Refuses a body known to be too large before any of it is stored.
  if (hasExpected_ && expected_ > maxBody_) return Fail(HttpError::kBodyTooLarge);
  // A stated length of 1000000 reserves just 65536 bytes at first, or maxBody_ if that is smaller.
  const uint64_t reserve = hasExpected_ ? (expected_ < kLargestReserve ? expected_ : kLargestReserve) : kInitialBody;
  body_.reserve(static_cast<size_t>(reserve < maxBody_ ? reserve : maxBody_));
  if (chunked_) {
    state_ = State::kChunkSize;
  } else {
    // An empty body must be finished here: the length is otherwise compared only after bytes
    // arrive, and none will.
    state_ = hasExpected_ && expected_ == 0 ? State::kDone : State::kBody;
  }
  return true;
}

bool HttpReply::ChunkSizeLine(const char* line, size_t length) {
  if (length == 0) return true;  // the line end after a chunk's data
  uint64_t size = 0;
  size_t digits = 0;
  for (; digits < length; ++digits) {
    const char c = line[digits];
    int value;
    if (c >= '0' && c <= '9') {
      value = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      value = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      value = c - 'A' + 10;
    } else {
      break;
    }
    // Refuses a size whose top four bits are in use, since the shift would lose them. Leading
    // zeros do no harm.
    if (size > (std::numeric_limits<uint64_t>::max() >> 4)) return Fail(HttpError::kBadChunk);
    // "1a" gives 1, then 16 + 10 = 26.
    size = size << 4 | static_cast<uint64_t>(value);
  }
  // A chunk extension may follow the digits after a semicolon or blank and is ignored: "1a;x=1"
  // reads as 26, while "1ag" fails.
  if (digits == 0 || (digits < length && line[digits] != ';' && !IsSpace(line[digits]))) {
    return Fail(HttpError::kBadChunk);
  }
  if (size == 0) {
    finalChunk_ = true;
    state_ = State::kDone;  // trailers, if any, are not read
    return true;
  }
  // The subtraction cannot wrap, because TakeBody never lets the body grow beyond maxBody_.
  if (size > maxBody_ - body_.size()) return Fail(HttpError::kBodyTooLarge);
  chunkLeft_ = size;
  state_ = State::kBody;
  return true;
}

// Returns how many bytes were used, so that Feed can treat the rest under the state set here.
size_t HttpReply::TakeBody(const uint8_t* data, size_t length) {
  size_t count = length;
  // With 5 bytes left in the chunk and 12 delivered, 5 are taken and the other 7 go back to line
  // parsing.
  if (chunked_ && chunkLeft_ < count) count = static_cast<size_t>(chunkLeft_);
  if (!chunked_ && hasExpected_ && expected_ - body_.size() < count) count = static_cast<size_t>(expected_ - body_.size());
  if (count > maxBody_ - body_.size()) {
    Fail(HttpError::kBodyTooLarge);
    // Claiming all the bytes ends Feed's loop, which then reports the failure from the state.
    return length;
  }
  body_.insert(body_.end(), data, data + count);
  if (chunked_) {
    chunkLeft_ -= count;
    // The line end after the data then arrives as an empty line, which ChunkSizeLine skips.
    if (chunkLeft_ == 0) state_ = State::kChunkSize;
  } else if (hasExpected_ && body_.size() == expected_) {
    state_ = State::kDone;
  }
  return count;
}

// Judges what has arrived when the connection closes. Only the first call counts, and an earlier
// failure stands.
void HttpReply::End(int closeReason) {
  if (ended_) return;
  ended_ = true;
  if (state_ == State::kFailed) return;
  if (status_ == 0) {
    Fail(anyBytes_ ? HttpError::kNoStatusLine : HttpError::kNoReply);
    return;
  }
  // Only interim replies came, so the real status line is missing.
  if (status_ < 200) {
    Fail(HttpError::kNoStatusLine);
    return;
  }
  // An error status is a complete answer even if its headers or body were cut.
  if (status_ >= 400) return;
  if (!headersEnded_) {
    Fail(HttpError::kHeadersCut);
    return;
  }
  if (status_ >= 300) return;  // the redirect was known at the end of its headers
  if (chunked_) {
    if (!finalChunk_) Fail(HttpError::kBodyCut);
    return;
  }
  if (hasExpected_) {
    // With a known length the close reason does not matter: the byte count alone decides.
    if (body_.size() != expected_) Fail(HttpError::kBodyCut);
    return;
  }
  // A body without a length ends with the connection; only the server's own close ends it whole.
  if (closeReason != 0) {
    Fail(HttpError::kConnectionReset);
    return;
  }
  // The only place where a body without a length becomes complete; until then Result says
  // kPending.
  state_ = State::kDone;
}

HttpReply::Outcome HttpReply::Result() const {
  if (state_ == State::kFailed) return Outcome::kFailed;
  // Tested before kDone because such a reply stays in kIgnoreRest; the outcome is therefore known
  // as soon as the status line is read.
  if (status_ >= 400) return Outcome::kStatusOnly;
  if (state_ != State::kDone) return Outcome::kPending;
  if (status_ >= 300) return Outcome::kRedirect;
  return Outcome::kBody;
}

// Null means the header was absent or is not one that is read, while a header without a value
// gives an empty string. The pointer refers to the stored text, so it must not be kept across
// further Feed calls or beyond this object.
const char* HttpReply::Header(int slot) const {
  if (slot < 0 || slot >= kHeaderSlots || !present_[slot]) return nullptr;
  return headers_[slot].c_str();
}

}  // namespace Downloader
