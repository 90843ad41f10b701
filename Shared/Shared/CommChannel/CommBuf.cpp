/*
 * Translates message headers between the in-memory record and the fixed 52-byte wire form, and
 * manages the payload pointer beside them. EncodeHeader writes by offset while DecodeHeader reads
 * in sequence, so a layout change must be made in both. Only the payload's size is in the header;
 * its bytes travel separately.
 */
#include "Shared/CommChannel/CommBuf.h"

#include <cstring>

#include "Quorvane/Sys/ByteCursor.h"
#include "Quorvane/Sys/ByteOrder.h"
#include "Quorvane/Sys/Debug.h"
#include "Quorvane/Sys/Memory.h"

namespace CommChannel {

namespace Bytes = Quorvane::Bytes;

void InitMessage(CommBuf* header) {
  header->byteOrder = kLittleEndian;
  header->flags = 0;
  header->type = 0;
  header->socket = 0;
  header->nDataSize = 0;
  header->pData = nullptr;
}

// The two records must be distinct, because header is cleared before answered is read. Clearing
// also leaves byteOrder at kLittleEndian.
void PrepareHeader(CommBuf* header, const CommBuf* answered) {
  QV_ASSERT_MSG(header != nullptr, "pCur != NULL");
  std::memset(header, 0, sizeof *header);
  if (answered == nullptr) return;
  header->requestId = answered->requestId;
  if (answered->flags & kFlagWantsReply) header->flags |= kFlagIsReply;
}

bool IsBigEndianHost() { return false; }

// Clearing the pointer makes a second call harmless.
void FreePayload(CommBuf* message) {
  if (message->pData != nullptr) Quorvane::Memory::Free(message->pData);
  message->pData = nullptr;
  message->nDataSize = 0;
}

void EncodeHeader(const CommBuf& header, uint8_t out[kHeaderSize]) {
  std::memset(out, 0, kHeaderSize);
  out[0] = kLittleEndian;
  out[1] = header.flags;
  Bytes::StoreLE16(out + 4, header.type);
  // Seven values fill offsets 8 to 35; negative ones go out as two's complement, so -1 is four FF
  // bytes.
  for (int i = 0; i < kValueCount; ++i) Bytes::StoreLE32(out + 8 + 4 * i, static_cast<uint32_t>(header.values[i]));
  Bytes::StoreLE32(out + 36, header.requestId);
  Bytes::StoreLE32(out + 40, static_cast<uint32_t>(header.socket));
  Bytes::StoreLE32(out + 44, header.nDataSize);
  // Offset 48 held the sender's payload address; nothing of our memory goes out.
}

// Decodes into a local record, so a refused header leaves the caller's record unchanged.
bool DecodeHeader(const uint8_t* bytes, size_t size, CommBuf* header) {
  if (size != kHeaderSize) return false;
  Bytes::ByteCursor cursor(bytes, size);
  CommBuf decoded{};
  uint32_t word = 0;
  cursor.ReadU8(decoded.byteOrder);
  cursor.ReadU8(decoded.flags);
  cursor.Skip(2);
  cursor.ReadLE16(decoded.type);
  cursor.Skip(2);
  for (int i = 0; i < kValueCount; ++i) {
    cursor.ReadLE32(word);
    decoded.values[i] = static_cast<int32_t>(word);
  }
  cursor.ReadLE32(decoded.requestId);
  cursor.ReadLE32(word);
  decoded.socket = static_cast<int32_t>(word);
  cursor.ReadLE32(decoded.nDataSize);
  cursor.Skip(4);  // the sender's payload address
  // The reads and skips add up to 52: 8 up to the values, 28 for them, 12 for id, socket and size,
  // and 4 skipped.
  if (!cursor.Ok() || cursor.Remaining() != 0) return false;
  if (decoded.byteOrder != kLittleEndian || decoded.nDataSize >= kMaxPayloadSize) return false;
  *header = decoded;
  return true;
}

}  // namespace CommChannel
