// The messages of the peer wire: their bytes, and the checks each must pass before its handler
// hears of it.
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "Downloader/PeerWire.h"
#include "Quorvane/Sys/ByteOrder.h"

namespace Downloader {

using Quorvane::STL::String;

namespace {

constexpr char kProtocol[] = "BitTorrent protocol";

// Numbers on this wire are big-endian whatever the host's byte order.
void AppendU32(String* out, uint32_t value) {
  char bytes[4];
  Quorvane::Bytes::StoreBE32(bytes, value);
  out->append(bytes, sizeof bytes);
}

// The length prefix does not count itself: 13 is one id byte and three four-byte numbers, so the
// whole message takes 17 bytes.
void AppendTriple(String* out, PeerMessageId id, uint32_t piece, uint32_t begin, uint32_t length) {
  AppendU32(out, 13);
  out->push_back(static_cast<char>(id));
  AppendU32(out, piece);
  AppendU32(out, begin);
  AppendU32(out, length);
}

// The line for the log and for a refusal: the text with the numbers appended, each after a comma.
String Line(const char* text, std::initializer_list<uint64_t> numbers) {
  String line(text);
  bool first = true;
  for (uint64_t number : numbers) {
    // A 64-bit number has at most 20 digits, which leaves room for the comma and the terminator.
    char digits[24];
    std::snprintf(digits, sizeof digits, "%s%" PRIu64, first ? "" : ",", number);
    line += digits;
    first = false;
  }
  return line;
}

}  // namespace

// The layout is a length byte, 19 characters of protocol name, eight reserved bytes sent as zero,
// the info hash at 28 and the peer id at 48. The name is copied without its terminator.
void EncodeHandshake(const uint8_t infoHash[kInfoHashSize], const uint8_t peerId[kPeerIdSize], uint8_t out[kHandshakeSize]) {
  out[0] = 19;
  std::memcpy(out + 1, kProtocol, 19);
  std::memset(out + 20, 0, 8);
  std::memcpy(out + 28, infoHash, kInfoHashSize);
  std::memcpy(out + 48, peerId, kPeerIdSize);
}

// The caller must hold a full handshake before calling, as no size is passed in. When the first
// byte is not 19, out is left unwritten.
bool DecodeHandshake(const uint8_t* bytes, HandshakeFields* out) {
  if (bytes[0] != 19) return false;
  std::memcpy(out->infoHash, bytes + 28, kInfoHashSize);
  std::memcpy(out->peerId, bytes + 48, kPeerIdSize);
  return true;
}

void AppendKeepalive(String* out) { AppendU32(out, 0); }

void AppendSignal(String* out, PeerMessageId id) {
  AppendU32(out, 1);
  out->push_back(static_cast<char>(id));
}

void AppendHave(String* out, uint32_t piece) {
  AppendU32(out, 5);
  out->push_back(static_cast<char>(kMessageHave));
  AppendU32(out, piece);
}

// The prefix counts the id byte as well as the packed bits, hence size + 1.
void AppendBitfield(String* out, const uint8_t* packed, size_t size) {
  AppendU32(out, static_cast<uint32_t>(size + 1));
  out->push_back(static_cast<char>(kMessageBitfield));
  out->append(reinterpret_cast<const char*>(packed), size);
}

void AppendRequest(String* out, uint32_t piece, uint32_t begin, uint32_t length) {
  AppendTriple(out, kMessageRequest, piece, begin, length);
}

void AppendCancel(String* out, uint32_t piece, uint32_t begin, uint32_t length) {
  AppendTriple(out, kMessageCancel, piece, begin, length);
}

// Writes only the 13 bytes in front of a block; the sender must follow them with exactly length
// bytes, which the prefix already counts. A block of 16384 bytes announces 16393.
void AppendPieceHeader(String* out, uint32_t piece, uint32_t begin, uint32_t length) {
  AppendU32(out, length + 9);
  out->push_back(static_cast<char>(kMessagePiece));
  AppendU32(out, piece);
  AppendU32(out, begin);
}

// The last piece takes what the others leave: 1000 bytes in 4 pieces of 300 make it 100 long. The
// product is formed in 64 bits, since a large total would overflow 32. An index past the end gives
// 0.
uint64_t PieceGeometry::PieceSize(uint32_t piece) const {
  if (piece >= pieceCount) return 0;
  if (piece + 1 < pieceCount) return pieceLength;
  return totalSize - static_cast<uint64_t>(pieceCount - 1) * pieceLength;
}

// The length is compared with what remains after begin, so no sum can wrap, and begin is tested
// first so the subtraction cannot either. In a piece of 100 bytes, begin 80 admits a length of 20
// but not 21.
bool PieceGeometry::HoldsBlock(uint32_t piece, uint32_t begin, uint64_t length) const {
  const uint64_t size = PieceSize(piece);
  return piece < pieceCount && begin <= size && length <= size - begin;
}

// The message starts at its id byte, after the length prefix, and length counts the id and what
// follows. False means that error is set and the handler was not called for this message. A length
// of 0 is a keepalive, accepted before any byte is read.
bool DispatchMessage(const uint8_t* message, uint32_t length, const PieceGeometry& geometry, PeerMessageHandler& handler,
                     LogWriter* log, String* error) {
  if (length == 0) return true;
  const auto say = [log](const String& line) {
    if (log != nullptr) log->WriteLine(line.c_str());
  };
  const auto refuse = [&](String line) {
    say(line);
    *error = std::move(line);
    return false;
  };
  // Reads the four-byte number at the given index behind the id. Nothing here checks the length,
  // so each case must do so before its first use.
  const auto word = [message](int index) { return Quorvane::Bytes::LoadBE32(message + 1 + 4 * index); };
  const int8_t id = static_cast<int8_t>(message[0]);
  switch (id) {
    case kMessageChoke:
      say("recv choke");
      handler.OnChoke();
      return true;
    case kMessageUnchoke:
      say("recv unchoke");
      handler.OnUnchoke();
      return true;
    case kMessageInterested:
      say("recv interested");
      handler.OnInterested();
      return true;
    case kMessageNotInterested:
      say("recv not interested");
      handler.OnNotInterested();
      return true;
    case kMessageHave: {
      if (length != 5) return refuse(Line("Invalid size for a have msg:", {length}));
      const uint32_t piece = word(0);
      say(Line("recv have ", {piece}));
      if (piece >= geometry.pieceCount) return refuse("peer sent a HAVE for a piece > numPieces!");
      handler.OnHave(piece);
      return true;
    }
    case kMessageBitfield: {
      // Each payload byte covers eight pieces: 10 pieces need two bytes, so length 3 passes and
      // length 2 is refused. The length is at least 1 here, so the subtraction cannot wrap.
      if (8 * (static_cast<uint64_t>(length) - 1) < geometry.pieceCount) return refuse("bitfield received was too small!");
      say("recv bitfield");
      PieceBitfield pieces;
      PieceBitfield::FromBytes(geometry.pieceCount, message + 1, length - 1, &pieces);
      say(Line("peer missing total: ", {pieces.MissingCount()}) + Line(" of ", {geometry.pieceCount}));
      handler.OnBitfield(std::move(pieces));
      return true;
    }
    // A cancel names its block just as a request does, so both go through the same checks and
    // differ in their texts and handler call.
    case kMessageRequest:
    case kMessageCancel: {
      const bool request = id == kMessageRequest;
      if (length != 13) {
        return refuse(Line(request ? "Invalid size for a request msg:" : "Invalid size for a cancel msg:", {length}));
      }
      const uint32_t piece = word(0), begin = word(1), size = word(2);
      if (request) say(Line("recv request: ", {piece, begin, size}));
      if (piece >= geometry.pieceCount) {
        return refuse(Line(request ? "Request asked for piece > numPieces:" : "Cancel index > numPieces:", {piece}));
      }
      // A block that no piece message could carry, or past its piece's end, can never be answered.
      if (size == 0 || size > kMaxBlockLength || !geometry.HoldsBlock(piece, begin, size)) {
        return refuse(Line(request ? "Request for a block outside its piece:" : "Cancel for a block outside its piece:",
                           {piece, begin, size}));
      }
      if (request) {
        handler.OnRequest(piece, begin, size);
      } else {
        say(Line("recv cancel: ", {piece, begin, size}));
        handler.OnCancel(piece, begin, size);
      }
      return true;
    }
    case kMessagePiece: {
      // Nine bytes are the id and two numbers, so a message of that length would carry an empty
      // block and is refused.
      if (length <= 9) return refuse(Line("Invalid size for a piece msg:", {length}));
      const uint32_t piece = word(0), begin = word(1), size = length - 9;
      say(Line("recv piece: ", {piece, begin, size}));
      if (piece >= geometry.pieceCount) return refuse(Line("Piece msg index > numPieces:", {piece}));
      if (!geometry.HoldsBlock(piece, begin, size)) {
        return refuse(Line("Piece msg block outside its piece:", {piece, begin, size}));
      }
      // The handler gets a pointer into the message itself, not a copy, so it must copy whatever
      // it keeps after returning.
      handler.OnPiece(piece, begin, message + 9, size);
      return true;
    }
    default:
      return refuse("got unknown message");
  }
}

}  // namespace Downloader
