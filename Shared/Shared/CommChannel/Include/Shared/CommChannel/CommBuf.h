// One launcher-channel message: the 52-byte header as an in-memory record, with the payload
// pointer and the per-connection handler kept beside the wire fields (they mean nothing to the
// peer and never travel in a 32-bit field).
#pragma once

#include <cstddef>
#include <cstdint>

namespace CommChannel {

struct CommBuf;

// Called on the read thread for each message that is not a reply. A handler that returns
// kHandlerTakesConnection must have stored a handler in message->connectionHandler: every later
// message of that connection goes there, and so does the local kMessageDisconnected.
using MessageHandler = int32_t (*)(void* userData, CommBuf* message);
inline constexpr int32_t kHandlerTakesConnection = 2;

inline constexpr size_t kHeaderSize = 52;
// Payloads must be smaller than this.
inline constexpr uint32_t kMaxPayloadSize = 10485760;

inline constexpr uint8_t kLittleEndian = 0;

// Header flags.
inline constexpr uint8_t kFlagWantsReply = 0x01;
inline constexpr uint8_t kFlagIsReply = 0x02;

// The channel's own message types (the applications' begin at 0x8001).
inline constexpr uint16_t kMessageConnect = 0x7000;
inline constexpr uint16_t kMessageAcknowledgement = 0x7001;
inline constexpr uint16_t kMessageDisconnected = 0x7002;  // built locally, never sent
inline constexpr uint16_t kFirstApplicationMessage = 0x8001;

// Request ids: 1..kMaxReplyId for messages that want a reply, kFirstPlainId upward for the rest.
inline constexpr uint32_t kMaxReplyId = 50000;
inline constexpr uint32_t kFirstPlainId = 50002;

inline constexpr int kValueCount = 7;

struct CommBuf {
  uint8_t byteOrder;          // offset 0: 0 little-endian
  uint8_t flags;              // offset 1: kFlagWantsReply, kFlagIsReply
  uint16_t type;              // offset 4
  int32_t values[kValueCount];  // offsets 8..32, meaning per type
  uint32_t requestId;         // offset 36
  int32_t socket;             // offset 40: on receipt, the socket the message came from
  uint32_t nDataSize;         // offset 44: payload bytes, 0 for none
  // Not on the wire (offset 48 carries 0).
  void* pData;                        // the payload; a received one is the channel's allocation
  MessageHandler connectionHandler;   // see kHandlerTakesConnection
};

// Byte order, flags, type, socket, payload size and pointer set to 0; values and id kept.
void InitMessage(CommBuf* header);
// Clears the whole record; when answering, takes over the answered message's request id and,
// when that message wanted a reply, marks this one as the reply.
void PrepareHeader(CommBuf* header, const CommBuf* answered);
// False on this platform, and the channel always sends little-endian.
bool IsBigEndianHost();

// Frees a received payload (one that the channel allocated) and clears the pointer and size.
void FreePayload(CommBuf* message);

// The wire form of the header: fields little-endian, unused bytes and offset 48 zero.
void EncodeHeader(const CommBuf& header, uint8_t out[kHeaderSize]);
// False for a header this system cannot take: not exactly 52 bytes, another byte order, or a
// payload of kMaxPayloadSize or more. pData and connectionHandler come back null.
bool DecodeHeader(const uint8_t* bytes, size_t size, CommBuf* header);

}  // namespace CommChannel
