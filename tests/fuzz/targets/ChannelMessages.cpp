#include <cstring>

#include "Shared/CommChannel/CommBuf.h"
#include "Shared/CommChannel/MessageReader.h"
#include "fuzz/FuzzTargets.h"

namespace QuorvaneFuzz {

namespace {

using namespace CommChannel;

// Enough messages per input to walk any stream that fits in a fuzz input.
constexpr int kMaxMessages = 256;

bool SameMessage(const CommBuf& a, const CommBuf& b) {
  return a.byteOrder == b.byteOrder && a.flags == b.flags && a.type == b.type &&
         std::memcmp(a.values, b.values, sizeof a.values) == 0 && a.requestId == b.requestId &&
         a.socket == b.socket && a.nDataSize == b.nDataSize &&
         (a.nDataSize == 0 || std::memcmp(a.pData, b.pData, a.nDataSize) == 0);
}

}  // namespace

int ChannelMessagesParse(const uint8_t* data, size_t size) {
  // A lone header: only exactly 52 bytes can be one.
  CommBuf lone{};
  const size_t headerBytes = size < kHeaderSize + 8 ? size : kHeaderSize + 8;
  for (size_t n = 0; n <= headerBytes; n += 4) {
    const bool taken = DecodeHeader(data, n, &lone);
    QV_FUZZ_CHECK(!taken || (n == kHeaderSize && lone.nDataSize < kMaxPayloadSize && lone.pData == nullptr));
  }

  MemorySource source(data, size);
  for (int i = 0; i < kMaxMessages; ++i) {
    const size_t before = source.Remaining();
    CommBuf message{};
    const ReadResult result = ReadMessage(source, &message);
    if (result != ReadResult::kMessage) {
      QV_FUZZ_CHECK(message.pData == nullptr);
      break;
    }
    const size_t used = before - source.Remaining();
    QV_FUZZ_CHECK(message.byteOrder == kLittleEndian);
    QV_FUZZ_CHECK(message.nDataSize < kMaxPayloadSize);
    QV_FUZZ_CHECK((message.nDataSize == 0) == (message.pData == nullptr));
    QV_FUZZ_CHECK(message.connectionHandler == nullptr);
    QV_FUZZ_CHECK(used >= 4 + kHeaderSize + (message.nDataSize == 0 ? 0 : 4 + message.nDataSize));

    // What we write of it reads back as the same message, in exactly the bytes written.
    Quorvane::STL::Vector<uint8_t> written;
    AppendMessage(message, written);
    MemorySource again(written.data(), written.size());
    CommBuf reread{};
    QV_FUZZ_CHECK(ReadMessage(again, &reread) == ReadResult::kMessage);
    QV_FUZZ_CHECK(again.Remaining() == 0);
    QV_FUZZ_CHECK(SameMessage(message, reread));
    FreePayload(&reread);
    FreePayload(&message);
  }
  return 0;
}

}  // namespace QuorvaneFuzz
