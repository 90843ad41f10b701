/*
 * Exercises the launcher channel's framing in memory, without a socket. AppendMessage turns a
 * CommBuf into bytes, a test may damage them, and ReadMessage parses them back from a
 * MemorySource. A message is a little-endian length, a 52-byte header and, if there is a payload,
 * a second length with the payload bytes. The reader's result separates input that ends too soon
 * from input that breaks the format. A payload that was read belongs to the receiving CommBuf
 * until FreePayload.
 */
#include "Shared/CommChannel/MessageReader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Shared/CommChannel/CommBuf.h"
#include "Quorvane/Sys/ByteOrder.h"

namespace {

using namespace CommChannel;
namespace Bytes = Quorvane::Bytes;

std::vector<uint8_t> Framed(const CommBuf& header) {
  Quorvane::STL::Vector<uint8_t> out;
  AppendMessage(header, out);
  return std::vector<uint8_t>(out.begin(), out.end());
}

// On kMessage the caller must release the payload with FreePayload. The optional left receives the
// number of bytes the reader did not consume, which shows whether it stopped at the end of the
// message.
ReadResult Parse(const std::vector<uint8_t>& bytes, CommBuf* message, size_t* left = nullptr) {
  MemorySource source(bytes.data(), bytes.size());
  const ReadResult result = ReadMessage(source, message);
  if (left != nullptr) *left = source.Remaining();
  return result;
}

// The payload is borrowed from the caller, here mostly string literals, so a CommBuf made by
// Sample must not be given to FreePayload. Null means no payload and a size of 0.
CommBuf Sample(const char* payload) {
  CommBuf header{};
  header.flags = kFlagWantsReply;
  header.type = 0x8005;
  const int32_t values[kValueCount] = {1, -2, 0x7FFFFFFF, INT32_MIN, 0, 12345, -1};
  std::memcpy(header.values, values, sizeof values);
  header.requestId = 50002;
  header.socket = 17;
  header.pData = const_cast<char*>(payload);
  header.nDataSize = payload == nullptr ? 0 : static_cast<uint32_t>(std::strlen(payload));
  return header;
}

TEST(LauncherChannelFraming, WriterLaysOutTheHeaderAndTheReaderTakesItBack) {
  const CommBuf sent = Sample("progress 42");
  const std::vector<uint8_t> bytes = Framed(sent);
  // Length word, header, payload length and the 11 characters of "progress 42": 4 + 52 + 4 + 11 =
  // 71 bytes.
  ASSERT_EQ(bytes.size(), 4 + kHeaderSize + 4 + 11);
  EXPECT_EQ(Bytes::LoadLE32(bytes.data()), kHeaderSize);
  const uint8_t* h = bytes.data() + 4;
  EXPECT_EQ(h[0], 0);
  EXPECT_EQ(h[1], kFlagWantsReply);
  EXPECT_EQ(Bytes::LoadLE16(h + 4), 0x8005);
  // The seven values start at header offset 8, four bytes each, so values[3] sits at offset 20.
  EXPECT_EQ(static_cast<int32_t>(Bytes::LoadLE32(h + 8 + 4 * 3)), INT32_MIN);
  EXPECT_EQ(Bytes::LoadLE32(h + 36), 50002u);
  EXPECT_EQ(Bytes::LoadLE32(h + 44), 11u);
  // The unused bytes and the sender's payload address never carry anything.
  for (size_t offset : {2, 3, 6, 7, 48, 49, 50, 51}) EXPECT_EQ(h[offset], 0) << offset;
  // The payload size travels twice: in the header at offset 44 and again as the length in front of
  // the payload block.
  EXPECT_EQ(Bytes::LoadLE32(h + kHeaderSize), 11u);

  CommBuf got{};
  // Starts at 1 so that the 0 expected below must come from the reader.
  size_t left = 1;
  ASSERT_EQ(Parse(bytes, &got, &left), ReadResult::kMessage);
  EXPECT_EQ(left, 0u);
  EXPECT_EQ(got.flags, sent.flags);
  EXPECT_EQ(got.type, sent.type);
  EXPECT_EQ(0, std::memcmp(got.values, sent.values, sizeof sent.values));
  EXPECT_EQ(got.requestId, sent.requestId);
  EXPECT_EQ(got.socket, sent.socket);
  ASSERT_EQ(got.nDataSize, 11u);
  ASSERT_NE(got.pData, nullptr);
  EXPECT_EQ(std::string(static_cast<char*>(got.pData), got.nDataSize), "progress 42");
  EXPECT_EQ(got.connectionHandler, nullptr);
  FreePayload(&got);

  // Without a payload only the header block goes out.
  EXPECT_EQ(Framed(Sample(nullptr)).size(), 4 + kHeaderSize);
}

// Cuts give kFailed because the source runs dry, while complete but unacceptable numbers give
// kMalformed.
TEST(LauncherChannelFraming, RefusesWhatCannotBeAHeader) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    ReadResult expected;
  };
  const std::vector<uint8_t> good = Framed(Sample("abcdefgh"));
  // Offsets count from the first length word, so header fields need 4 added: 4 + 44 is the
  // announced payload size and 4 + kHeaderSize the length of the payload block.
  auto with = [&good](size_t offset, uint32_t word) {
    std::vector<uint8_t> bytes = good;
    Bytes::StoreLE32(bytes.data() + offset, word);
    return bytes;
  };
  auto cut = [&good](size_t size) { return std::vector<uint8_t>(good.begin(), good.begin() + size); };
  std::vector<uint8_t> bigEndian = good;
  // The first header byte marks the byte order. The writer puts 0 there, and the reader refuses 1.
  bigEndian[4] = 1;
  std::vector<uint8_t> longHeader = with(0, kHeaderSize + 4);
  // Supplies the four extra bytes that the raised length promises, so the refusal comes from the
  // size 56 itself and not from missing input.
  longHeader.insert(longHeader.begin() + 4 + kHeaderSize, 4, 0);
  const Case cases[] = {
      {"empty", {}, ReadResult::kFailed},
      {"length cut", cut(2), ReadResult::kFailed},
      {"header block of 51", with(0, kHeaderSize - 1), ReadResult::kMalformed},
      {"header block of 56", longHeader, ReadResult::kMalformed},
      {"header block of 4 GiB", with(0, 0xFFFFFFFFu), ReadResult::kMalformed},
      {"header cut", cut(4 + 30), ReadResult::kFailed},
      {"other byte order", bigEndian, ReadResult::kMalformed},
      {"payload of 10 MB", with(4 + 44, kMaxPayloadSize), ReadResult::kMalformed},
      {"payload of 4 GiB", with(4 + 44, 0xFFFFFFFFu), ReadResult::kMalformed},
      {"payload block longer than announced", with(4 + kHeaderSize, 9), ReadResult::kMalformed},
      {"payload length cut", cut(4 + kHeaderSize + 2), ReadResult::kFailed},
      {"payload cut", cut(good.size() - 1), ReadResult::kFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CommBuf got{};
    EXPECT_EQ(Parse(c.bytes, &got), c.expected);
    // After a failure there is nothing for the caller to free, even when the input broke off
    // inside the payload.
    EXPECT_EQ(got.pData, nullptr);
  }
}

TEST(LauncherChannelFraming, PayloadSizesAtTheLimit) {
  // The largest payload allowed passes whole.
  std::vector<uint8_t> payload(kMaxPayloadSize - 1);
  // 251 is prime, so the pattern does not line up with power-of-two block sizes, and a repeated or
  // misplaced block would show in the comparison.
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i % 251);
  CommBuf header = Sample(nullptr);
  header.pData = payload.data();
  header.nDataSize = static_cast<uint32_t>(payload.size());
  CommBuf got{};
  ASSERT_EQ(Parse(Framed(header), &got), ReadResult::kMessage);
  ASSERT_EQ(got.nDataSize, payload.size());
  EXPECT_EQ(0, std::memcmp(got.pData, payload.data(), payload.size()));
  FreePayload(&got);

  // A payload block shorter than announced is what the message carries.
  std::vector<uint8_t> shorter = Framed(Sample("abcdefgh"));
  // The header still announces 8 bytes while the block holds 3. The received nDataSize follows the
  // block, so it becomes 3. A block longer than announced is refused in the test above.
  Bytes::StoreLE32(shorter.data() + 4 + kHeaderSize, 3);
  shorter.resize(4 + kHeaderSize + 4 + 3);
  ASSERT_EQ(Parse(shorter, &got), ReadResult::kMessage);
  EXPECT_EQ(std::string(static_cast<char*>(got.pData), got.nDataSize), "abc");
  FreePayload(&got);
}

TEST(LauncherChannelFraming, PreparedAnswersCarryTheRequestId) {
  CommBuf asked = Sample(nullptr);
  asked.requestId = 7;
  // Filled with other data first, so the checks prove that PrepareHeader overwrites the old type,
  // values and payload pointer.
  CommBuf answer = Sample("x");
  PrepareHeader(&answer, &asked);
  EXPECT_EQ(answer.requestId, 7u);
  EXPECT_EQ(answer.flags, kFlagIsReply);
  EXPECT_EQ(answer.type, 0);
  EXPECT_EQ(answer.pData, nullptr);
  EXPECT_EQ(answer.values[2], 0);

  // Answering a message that asked for nothing is not a reply.
  asked.flags = 0;
  // The id is copied either way. Only kFlagIsReply depends on whether the asking message had
  // kFlagWantsReply set.
  PrepareHeader(&answer, &asked);
  EXPECT_EQ(answer.flags, 0);
  EXPECT_EQ(answer.requestId, 7u);

  // InitMessage clears the framing fields but keeps values and id.
  CommBuf message = Sample("payload");
  // The payload here is a string literal, so InitMessage may only drop the pointer, not free it. A
  // message that owns its payload needs FreePayload first.
  InitMessage(&message);
  EXPECT_EQ(message.flags, 0);
  EXPECT_EQ(message.type, 0);
  EXPECT_EQ(message.nDataSize, 0u);
  EXPECT_EQ(message.pData, nullptr);
  EXPECT_EQ(message.values[0], 1);
  EXPECT_EQ(message.requestId, 50002u);
}

}  // namespace
