// The peer wire protocol of one connection: the BitTorrent peer protocol with the messages 0 to 8
// and no extensions, integers 32-bit big-endian. The encoders write the messages; PeerWire keeps a
// connection's received bytes, cuts them into the handshake and then length-prefixed messages,
// checks each against the download's pieces and hands it to a PeerMessageHandler, and sends
// through the connection layer. A message that breaks the protocol closes the connection before
// anything acts on it. Timers, choking and what the messages mean are the owner's.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Downloader/Conn.h"
#include "Downloader/EngineLog.h"
#include "Downloader/PieceBitfield.h"
#include "Quorvane/Sys/Containers.h"

namespace Downloader {

inline constexpr uint32_t kHandshakeSize = 68;
inline constexpr uint32_t kPeerIdSize = 20;
inline constexpr uint32_t kInfoHashSize = 20;
// A longer length prefix closes the connection.
inline constexpr uint32_t kMaxMessageLength = 131072;
// The most a piece message carries, and so the largest block a request may ask for.
inline constexpr uint32_t kMaxBlockLength = kMaxMessageLength - 9;

enum PeerMessageId : uint8_t {
  kMessageChoke = 0,
  kMessageUnchoke = 1,
  kMessageInterested = 2,
  kMessageNotInterested = 3,
  kMessageHave = 4,
  kMessageBitfield = 5,
  kMessageRequest = 6,
  kMessagePiece = 7,
  kMessageCancel = 8,
};

// The byte 19, "BitTorrent protocol", 8 zero bytes, the info hash, the peer id.
void EncodeHandshake(const uint8_t infoHash[kInfoHashSize], const uint8_t peerId[kPeerIdSize],
                     uint8_t out[kHandshakeSize]);
struct HandshakeFields {
  uint8_t infoHash[kInfoHashSize];
  uint8_t peerId[kPeerIdSize];
};
// Reads the 68 bytes of a handshake: false unless the first byte is 19 (the protocol text and the
// reserved bytes are not examined).
bool DecodeHandshake(const uint8_t* bytes, HandshakeFields* out);

// Each appends one whole message, length prefix first.
void AppendKeepalive(Quorvane::STL::String* out);
// Choke, unchoke, interested or not interested.
void AppendSignal(Quorvane::STL::String* out, PeerMessageId id);
void AppendHave(Quorvane::STL::String* out, uint32_t piece);
void AppendBitfield(Quorvane::STL::String* out, const uint8_t* packed, size_t size);
void AppendRequest(Quorvane::STL::String* out, uint32_t piece, uint32_t begin, uint32_t length);
void AppendCancel(Quorvane::STL::String* out, uint32_t piece, uint32_t begin, uint32_t length);
// Only the prefix, id, index and begin: the length bytes of data follow it on the wire.
void AppendPieceHeader(Quorvane::STL::String* out, uint32_t piece, uint32_t begin, uint32_t length);

// The download's pieces as the wire checks indices and blocks against them.
struct PieceGeometry {
  uint32_t pieceCount = 0;
  uint64_t pieceLength = 0;
  uint64_t totalSize = 0;
  uint64_t PieceSize(uint32_t piece) const;
  // The piece exists and [begin, begin + length) lies inside it.
  bool HoldsBlock(uint32_t piece, uint32_t begin, uint64_t length) const;
};

// What a connection's messages tell its owner. Each is called only for a message that passed its
// checks: the index names a piece, a block lies inside its piece, a bitfield covers every piece.
class PeerMessageHandler {
 public:
  virtual ~PeerMessageHandler() = default;
  virtual void OnChoke() {}
  virtual void OnUnchoke() {}
  virtual void OnInterested() {}
  virtual void OnNotInterested() {}
  virtual void OnHave(uint32_t piece) { (void)piece; }
  virtual void OnBitfield(PieceBitfield&& pieces) { (void)pieces; }
  virtual void OnRequest(uint32_t piece, uint32_t begin, uint32_t length) {
    (void)piece, (void)begin, (void)length;
  }
  // data is valid during the call only.
  virtual void OnPiece(uint32_t piece, uint32_t begin, const uint8_t* data, uint32_t length) {
    (void)piece, (void)begin, (void)data, (void)length;
  }
  virtual void OnCancel(uint32_t piece, uint32_t begin, uint32_t length) {
    (void)piece, (void)begin, (void)length;
  }
};

// One message without its length prefix (length 0 is a keep-alive and does nothing). Writes its
// line to the log when one is given. False when the message breaks the protocol; error then
// holds the line that says why, and the handler was not called.
bool DispatchMessage(const uint8_t* message, uint32_t length, const PieceGeometry& geometry, PeerMessageHandler& handler,
                     LogWriter* log, Quorvane::STL::String* error);

class PeerWire {
 public:
  // log may be null; it must outlive the wire.
  PeerWire(Quorvane::Net::Conn::ConnId handle, const PieceGeometry& geometry, LogWriter* log);
  ~PeerWire();
  PeerWire(const PeerWire&) = delete;
  PeerWire& operator=(const PeerWire&) = delete;
  // Writes the lines of blocks and requests held back so far (they go out in one write, at the
  // latest when the bytes received are read or another line is due).
  void FlushLog();

  // Appends received bytes (from the connection's data event).
  void Receive(const uint8_t* data, size_t length);
  // The same for a whole buffer, which is left empty: taken as it is when nothing is buffered.
  void Receive(Quorvane::STL::Vector<uint8_t>* bytes);
  size_t Buffered() const { return input_.size() - consumed_; }

  // The first 68 bytes, once they are there: removed from the buffer and copied out.
  bool TakeHandshake(uint8_t out[kHandshakeSize]);

  enum class Read { kNeedMore, kDispatched, kClosed };
  // Cuts the next message off the buffer and dispatches it. A length prefix above
  // kMaxMessageLength or a message that breaks the protocol closes the connection (kClosed).
  Read ReadMessage(PeerMessageHandler& handler);

  // Each writes its log line and then, unless the wire is closed, sends.
  void SendHandshake(const uint8_t infoHash[kInfoHashSize], const uint8_t peerId[kPeerIdSize]);
  void SendKeepalive();
  void SendChoke();
  void SendUnchoke();
  void SendInterested();
  void SendNotInterested();
  void SendHave(uint32_t piece);
  void SendBitfield(const uint8_t* packed, size_t size);
  void SendRequest(uint32_t piece, uint32_t begin, uint32_t length);
  // Several requests in one write, each with its own log line: count triples of piece, begin and
  // length, one after the other.
  void SendRequests(const uint32_t* triples, size_t count);
  void SendPiece(uint32_t piece, uint32_t begin, const uint8_t* data, uint32_t length);
  void SendCancel(uint32_t piece, uint32_t begin, uint32_t length);

  // Once: logs and asks the connection layer to close the handle.
  void Close();
  bool IsClosed() const { return closed_; }
  // The log line of the protocol error that closed the wire; empty when none did.
  const Quorvane::STL::String& CloseReason() const { return closeReason_; }
  // The connection layer holds none of our bytes unsent.
  bool IsSendQueueEmpty() const;
  Quorvane::Net::Conn::ConnId Handle() const { return handle_; }
  const PieceGeometry& Geometry() const { return geometry_; }

 private:
  void Log(const char* text);
  void LogLater(const char* text, uint32_t a, uint32_t b, uint32_t c);
  void Send(const Quorvane::STL::String& bytes);

  Quorvane::Net::Conn::ConnId handle_;
  PieceGeometry geometry_;
  LogWriter* log_;
  Quorvane::STL::String heldLines_;
  Quorvane::STL::Vector<uint8_t> input_;
  size_t consumed_ = 0;  // bytes at the front of input_ already taken
  bool closed_ = false;
  Quorvane::STL::String closeReason_;
};

}  // namespace Downloader
