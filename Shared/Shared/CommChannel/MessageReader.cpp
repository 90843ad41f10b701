/*
 * Turns a byte stream into CommBuf records and back. ReadMessage pulls length-prefixed blocks from
 * a ByteSource, checks each length before it reads or allocates, and hands over the record only
 * once the whole message is there; AppendMessage writes the same framing to the end of a vector.
 * MemorySource lets ReadMessage run over bytes already in memory.
 */
#include "Shared/CommChannel/MessageReader.h"

#include <cstring>

#include "Quorvane/Sys/ByteOrder.h"
#include "Quorvane/Sys/Memory.h"

namespace CommChannel {

namespace Bytes = Quorvane::Bytes;

namespace {

bool ReadBlockLength(ByteSource& source, uint32_t* length) {
  uint8_t prefix[4];
  if (!source.Read(prefix, sizeof prefix)) return false;
  *length = Bytes::LoadLE32(prefix);
  return true;
}

void AppendBlock(Quorvane::STL::Vector<uint8_t>& out, const void* data, uint32_t length) {
  uint8_t prefix[4];
  Bytes::StoreLE32(prefix, length);
  out.insert(out.end(), prefix, prefix + sizeof prefix);
  const auto* bytes = static_cast<const uint8_t*>(data);
  if (length != 0) out.insert(out.end(), bytes, bytes + length);
}

}  // namespace

ReadResult ReadMessage(ByteSource& source, CommBuf* message) {
  uint32_t length = 0;
  if (!ReadBlockLength(source, &length)) return ReadResult::kFailed;
  // A header block of any other length is refused before a byte of it is read.
  if (length != kHeaderSize) return ReadResult::kMalformed;
  uint8_t header[kHeaderSize];
  if (!source.Read(header, sizeof header)) return ReadResult::kFailed;
  // Decoding goes to a local record, so the caller's record keeps its old contents on each result
  // but kMessage.
  CommBuf decoded{};
  if (!DecodeHeader(header, sizeof header, &decoded)) return ReadResult::kMalformed;
  if (decoded.nDataSize != 0) {
    if (!ReadBlockLength(source, &length)) return ReadResult::kFailed;
    // A header announcing 100 bytes with a block of 60 yields nDataSize 60; a block of 101 is
    // refused before allocation. A block of length 0 is accepted and allocates nothing.
    if (length > decoded.nDataSize) return ReadResult::kMalformed;
    decoded.nDataSize = length;
    if (length != 0) {
      // Bounded by the header check above (under 10 MB).
      decoded.pData = Quorvane::Memory::AllocateUnchecked(length);
      if (decoded.pData == nullptr) return ReadResult::kNoMemory;
      if (!source.Read(decoded.pData, length)) {
        FreePayload(&decoded);
        return ReadResult::kFailed;
      }
    }
  }
  *message = decoded;
  return ReadResult::kMessage;
}

void AppendMessage(const CommBuf& header, Quorvane::STL::Vector<uint8_t>& out) {
  uint8_t bytes[kHeaderSize];
  EncodeHeader(header, bytes);
  AppendBlock(out, bytes, kHeaderSize);
  // A 5-byte payload gives 4 + 52 + 4 + 5 = 65 bytes in all; without a payload the message is 56.
  if (header.nDataSize != 0) AppendBlock(out, header.pData, header.nDataSize);
}

MemorySource::MemorySource(const void* data, size_t size) : cursor_(data, size) {}

bool MemorySource::Read(void* out, size_t count) { return cursor_.ReadBytes(out, count); }

}  // namespace CommChannel
