// Framing of launcher-channel messages: every block is a little-endian u32 length and that many
// bytes; a message is a 52-byte header block and, when its payload size is not 0, a payload
// block. The reader takes its bytes from any source, so the socket and a buffer parse alike.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Shared/CommChannel/CommBuf.h"
#include "Quorvane/Sys/ByteCursor.h"
#include "Quorvane/Sys/Containers.h"

namespace CommChannel {

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Exactly count bytes into out, or false (end of input, failure, time-out).
  virtual bool Read(void* out, size_t count) = 0;
};

enum class ReadResult {
  kMessage,    // a whole message; a payload, if any, is the caller's to free (FreePayload)
  kFailed,     // the source ended or failed before a whole message
  kMalformed,  // a header block not of 52 bytes, a header DecodeHeader refuses, or a payload
               // block longer than the header announced
  kNoMemory,   // no memory for the payload
};

// On kMessage the record holds the decoded header; a payload block shorter than announced sets
// nDataSize to what came. On anything else nothing is left allocated.
ReadResult ReadMessage(ByteSource& source, CommBuf* message);

// The framed bytes of one message, as the channel sends them: the header block, then the
// payload block when nDataSize is not 0 (taken from pData).
void AppendMessage(const CommBuf& header, Quorvane::STL::Vector<uint8_t>& out);

// A source over bytes in memory.
class MemorySource : public ByteSource {
 public:
  MemorySource(const void* data, size_t size);
  bool Read(void* out, size_t count) override;
  size_t Remaining() const { return cursor_.Remaining(); }

 private:
  Quorvane::Bytes::ByteCursor cursor_;
};

}  // namespace CommChannel
