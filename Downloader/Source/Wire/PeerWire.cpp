/*
 * Runs the peer protocol over one connection: buffers incoming bytes, cuts them into messages for
 * a handler, and logs and sends outgoing ones. Receive appends to input_, where consumed_ marks
 * how far messages have been taken; TakeHandshake comes first, then ReadMessage takes one message
 * per call. Lines for blocks and batched requests are held in heldLines_ and written before any
 * other line, which keeps the log in order. Once closed_ is set, nothing more is sent or
 * dispatched.
 */
#include "Downloader/PeerWire.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "Downloader/EngineLog.h"
#include "Quorvane/Sys/ByteOrder.h"

namespace Downloader {

namespace Conn = Quorvane::Net::Conn;
using Quorvane::STL::String;

namespace {

String Numbers(const char* text, uint32_t a, uint32_t b, uint32_t c) {
  char line[96];
  std::snprintf(line, sizeof line, "%s%" PRIu32 ",%" PRIu32 ",%" PRIu32, text, a, b, c);
  return String(line);
}

}  // namespace

// The held text is written out once it reaches this many bytes, so it cannot grow without bound
// during a long transfer.
constexpr size_t kHeldLogLimit = 16384;

PeerWire::PeerWire(Conn::ConnId handle, const PieceGeometry& geometry, LogWriter* log)
    : handle_(handle), geometry_(geometry), log_(log) {}

// Lines still held would be lost with the object, so they are written now; the log must outlive
// the wire.
PeerWire::~PeerWire() { FlushLog(); }

void PeerWire::FlushLog() {
  if (heldLines_.empty()) return;
  heldLines_.pop_back();  // the writer ends the text with its own newline
  if (log_ != nullptr) log_->WriteLine(heldLines_.c_str());
  heldLines_.clear();
}

// A line per block or request: opening the log for each would cost more than the block.
void PeerWire::LogLater(const char* text, uint32_t a, uint32_t b, uint32_t c) {
  if (log_ == nullptr || !LogSettings::IsEnabled()) return;
  char line[96];
  std::snprintf(line, sizeof line, "%s%" PRIu32 ",%" PRIu32 ",%" PRIu32 "\n", text, a, b, c);
  heldLines_ += line;
  if (heldLines_.size() >= kHeldLogLimit) FlushLog();
}

void PeerWire::Receive(const uint8_t* data, size_t length) {
  // Taken bytes go once they are most of the buffer, so each byte moves a bounded number of times.
  if (consumed_ > 0 && consumed_ >= input_.size() / 2) {
    // Only unread bytes move: with 10 held and 6 taken, 4 are shifted to the front.
    input_.erase(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(consumed_));
    consumed_ = 0;
  }
  input_.insert(input_.end(), data, data + length);
}

// With nothing unread the two vectors swap storage instead of copying. Either way the caller's
// vector comes back empty.
void PeerWire::Receive(Quorvane::STL::Vector<uint8_t>* bytes) {
  if (Buffered() == 0) {
    input_.swap(*bytes);
    consumed_ = 0;
  } else {
    Receive(bytes->data(), bytes->size());
  }
  bytes->clear();
}

// The handshake has no length prefix, so it must be taken before ReadMessage, which would read its
// first four bytes as a length. Until all of it has arrived nothing is consumed, and the call can
// be repeated.
bool PeerWire::TakeHandshake(uint8_t out[kHandshakeSize]) {
  if (Buffered() < kHandshakeSize) return false;
  std::memcpy(out, input_.data() + consumed_, kHandshakeSize);
  consumed_ += kHandshakeSize;
  return true;
}

// Call again while it returns kDispatched, as several messages may be buffered. An incomplete
// message stays in the buffer, and held log lines are written before the wait.
PeerWire::Read PeerWire::ReadMessage(PeerMessageHandler& handler) {
  if (closed_) return Read::kClosed;
  if (Buffered() < 4) {
    FlushLog();
    return Read::kNeedMore;
  }
  const uint32_t length = Quorvane::Bytes::LoadBE32(input_.data() + consumed_);
  // Tested before waiting for the body; otherwise the buffer would keep growing towards whatever
  // length the peer announced.
  if (length > kMaxMessageLength) {
    char line[64];
    std::snprintf(line, sizeof line, "peer trying to send too much data:%" PRIu32, length);
    Log(line);
    closeReason_ = line;
    Close();
    return Read::kClosed;
  }
  if (Buffered() - 4 < length) {
    FlushLog();
    return Read::kNeedMore;
  }
  const uint8_t* message = input_.data() + consumed_ + 4;
  String error;
  // Blocks log their line with the others held back; any other message's line goes after them.
  const bool block = length > 9 && message[0] == kMessagePiece;
  // More than nine bytes guarantees both numbers read here. A shorter piece message counts as no
  // block, so its refusal is logged by DispatchMessage.
  if (block) {
    LogLater("recv piece: ", Quorvane::Bytes::LoadBE32(message + 1), Quorvane::Bytes::LoadBE32(message + 5), length - 9);
  } else {
    FlushLog();
  }
  const bool ok = DispatchMessage(message, length, geometry_, handler, block ? nullptr : log_, &error);
  // The message is counted as taken only after the handler returns, as the handler's data points
  // into input_. The handler must therefore not call Receive or ReadMessage on this wire.
  consumed_ += 4 + static_cast<size_t>(length);
  if (consumed_ == input_.size()) {
    input_.clear();
    consumed_ = 0;
  }
  if (!ok) {
    closeReason_ = error;
    // DispatchMessage got no log for a block, so its refusal is written here, after the held
    // lines.
    if (block && log_ != nullptr) {
      FlushLog();
      log_->WriteLine(error.c_str());
    }
    Close();
    return Read::kClosed;
  }
  // The handler may have closed the wire during the call.
  return closed_ ? Read::kClosed : Read::kDispatched;
}

void PeerWire::Log(const char* text) {
  FlushLog();
  if (log_ != nullptr) log_->WriteLine(text);
}

// After Close the bytes are dropped without an error.
void PeerWire::Send(const String& bytes) {
  if (!closed_) Conn::Send(handle_, bytes.data(), static_cast<uint32_t>(bytes.size()));
}

void PeerWire::SendHandshake(const uint8_t infoHash[kInfoHashSize], const uint8_t peerId[kPeerIdSize]) {
  Log("sent handshake");
  uint8_t bytes[kHandshakeSize];
  EncodeHandshake(infoHash, peerId, bytes);
  Send(String(reinterpret_cast<const char*>(bytes), sizeof bytes));
}

void PeerWire::SendKeepalive() {
  Log("sent keepalive");
  String bytes;
  AppendKeepalive(&bytes);
  Send(bytes);
}

void PeerWire::SendChoke() {
  Log("sent choke");
  String bytes;
  AppendSignal(&bytes, kMessageChoke);
  Send(bytes);
}

void PeerWire::SendUnchoke() {
  Log("sent unchoke");
  String bytes;
  AppendSignal(&bytes, kMessageUnchoke);
  Send(bytes);
}

void PeerWire::SendInterested() {
  Log("sent interested");
  String bytes;
  AppendSignal(&bytes, kMessageInterested);
  Send(bytes);
}

void PeerWire::SendNotInterested() {
  Log("sent not interested");
  String bytes;
  AppendSignal(&bytes, kMessageNotInterested);
  Send(bytes);
}

void PeerWire::SendHave(uint32_t piece) {
  char line[40];
  std::snprintf(line, sizeof line, "sent have: %" PRIu32, piece);
  Log(line);
  String bytes;
  AppendHave(&bytes, piece);
  Send(bytes);
}

void PeerWire::SendBitfield(const uint8_t* packed, size_t size) {
  Log("sent bitfield");
  String bytes;
  AppendBitfield(&bytes, packed, size);
  Send(bytes);
}

void PeerWire::SendRequest(uint32_t piece, uint32_t begin, uint32_t length) {
  Log(Numbers("sent request: ", piece, begin, length).c_str());
  String bytes;
  AppendRequest(&bytes, piece, begin, length);
  Send(bytes);
}

// The array holds count groups of piece, begin and length. Each request takes 17 bytes, prefix
// included, and all go out in one send.
void PeerWire::SendRequests(const uint32_t* triples, size_t count) {
  String bytes;
  bytes.reserve(count * 17);
  for (const uint32_t* t = triples; t != triples + 3 * count; t += 3) {
    LogLater("sent request: ", t[0], t[1], t[2]);
    AppendRequest(&bytes, t[0], t[1], t[2]);
  }
  if (!bytes.empty()) Send(bytes);
}

// The block is handed over beside its 13-byte header, so it need not be copied into a String
// first.
void PeerWire::SendPiece(uint32_t piece, uint32_t begin, const uint8_t* data, uint32_t length) {
  LogLater("sent piece: ", piece, begin, length);
  if (closed_) return;
  String header;
  AppendPieceHeader(&header, piece, begin, length);
  Conn::SendTwo(handle_, header.data(), static_cast<uint32_t>(header.size()), data, length);
}

void PeerWire::SendCancel(uint32_t piece, uint32_t begin, uint32_t length) {
  Log(Numbers("sent cancel: ", piece, begin, length).c_str());
  String bytes;
  AppendCancel(&bytes, piece, begin, length);
  Send(bytes);
}

// Setting closed_ first turns later sends into no-ops and makes a second call return at once.
// Whether the connection was already closed affects only the log line; the handle is closed in
// both cases.
void PeerWire::Close() {
  if (closed_) return;
  closed_ = true;
  Log("closing connection...");
  if (Conn::IsClosed(handle_)) {
    Log("connection was already closed");
  } else {
    Log("closed m_hNetConn");
  }
  Conn::Close(handle_);
}

bool PeerWire::IsSendQueueEmpty() const { return Conn::GetQueuedBytes(handle_) == 0; }

}  // namespace Downloader
