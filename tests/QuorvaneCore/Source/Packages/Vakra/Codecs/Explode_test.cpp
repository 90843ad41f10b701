/*
 * Decodes imploded streams and checks the bytes, the sizes of the output calls and the result
 * codes. ExplodeStream drives the decoder through an input and an output callback that share one
 * context, so a test can choose how finely input arrives and when output is refused. Streams come
 * from DclImplode for ordinary data, or from DclWriter when a test needs exact codes or a bad
 * header. Later tests go through DecompressImploded and Decompress, where the length passes in as
 * the room available and comes back as the bytes written.
 */
#include "Explode.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ZComp.h"
#include "support/DclImplode.h"
#include "support/TestData.h"

extern "C" {
#include <libdynamite.h>
}

namespace {

using Bytes = std::vector<uint8_t>;
using QuorvaneTest::DclImplode;
using QuorvaneTest::DclImplodeOptions;
using QuorvaneTest::DclWriter;

// Feeds the stream chunkSize bytes at a time (0: all at once) and collects every output call.
struct ExplodeRun {
  int result = 0;
  Bytes output;
  // Sizes of the accepted output calls in order, which show where the decoder flushed. A refused
  // call leaves no entry.
  std::vector<size_t> chunks;
};

// refuseAfter is the largest total output the sink accepts; the default SIZE_MAX refuses nothing.
// The decoder sees only the two callbacks, so everything it reads or produces passes through the
// context.
ExplodeRun ExplodeStream(const Bytes& stream, size_t chunkSize = 0, size_t refuseAfter = SIZE_MAX) {
  struct Context {
    const Bytes* stream;
    size_t offset;
    size_t chunkSize;
    size_t refuseAfter;
    ExplodeRun run;
  } context{&stream, 0, chunkSize, refuseAfter, {}};
  auto input = [](void* c, const uint8_t** data) -> size_t {
    auto* ctx = static_cast<Context*>(c);
    const size_t rest = ctx->stream->size() - ctx->offset;
    // At the end of the stream rest is 0, so the callback returns 0, which is how the decoder
    // learns that input has run out. With chunkSize 0 that happens on the second call.
    const size_t n = ctx->chunkSize == 0 ? rest : std::min(rest, ctx->chunkSize);
    *data = ctx->stream->data() + ctx->offset;
    ctx->offset += n;
    return n;
  };
  auto output = [](void* c, const uint8_t* data, size_t count) -> bool {
    auto* ctx = static_cast<Context*>(c);
    // A call is taken whole or not at all. With a limit of 100, a first call of 4096 bytes is
    // refused and output stays empty.
    if (ctx->run.output.size() + count > ctx->refuseAfter) return false;
    ctx->run.output.insert(ctx->run.output.end(), data, data + count);
    ctx->run.chunks.push_back(count);
    return true;
  };
  context.run.result = System_ZComp::Explode(input, &context, output, &context);
  return context.run;
}

// The independent decoder.
bool DynamiteExplode(const Bytes& stream, Bytes& out) {
  struct Cookie {
    const Bytes* in;
    size_t offset;
    Bytes* out;
  } cookie{&stream, 0, &out};
  // The library takes plain C function pointers, so the lambdas capture nothing and reach their
  // state through the cookie. Unlike the input callback above, this reader copies into a buffer
  // the library owns.
  auto reader = [](void* buffer, size_t size, void* c) -> size_t {
    auto* k = static_cast<Cookie*>(c);
    const size_t n = std::min(size, k->in->size() - k->offset);
    std::memcpy(buffer, k->in->data() + k->offset, n);
    k->offset += n;
    return n;
  };
  auto writer = [](void* buffer, size_t size, void* c) -> size_t {
    auto* k = static_cast<Cookie*>(c);
    const auto* p = static_cast<const uint8_t*>(buffer);
    k->out->insert(k->out->end(), p, p + size);
    return size;
  };
  return dynamite_explode(reader, writer, &cookie) == DYNAMITE_SUCCESS;
}

TEST(Explode, StreamsFromTheTestEncoderDecodeLikeTheIndependentDecoder) {
  // The inputs cover a stream with nothing but an end code, long runs, data without repeats and
  // data larger than the 4096-byte window.
  const std::pair<const char*, Bytes> inputs[] = {
      {"empty", {}},
      {"one byte", {0x41}},
      {"text", QuorvaneTest::TextBytes(20000, 1)},
      {"zeros", Bytes(9000, 0)},
      {"random", QuorvaneTest::RandomBytes(6000, 2)},
      {"structured", QuorvaneTest::StructuredBytes(16384, 3)},
      {"all bytes", [] {
         // Three passes over 0 to 255 give 768 bytes, so each literal value has to be coded, and
         // from the second pass on a match lies 256 bytes back.
         Bytes b;
         for (int r = 0; r < 3; ++r)
           for (int c = 0; c < 256; ++c) b.push_back(static_cast<uint8_t>(c));
         return b;
       }()},
  };
  for (const auto& [name, data] : inputs) {
    for (int literalMode : {0, 1}) {
      // These are the three dictionary settings the format allows, for windows of 1024, 2048 and
      // 4096 bytes.
      for (int dictionaryBits : {4, 5, 6}) {
        for (bool copies : {false, true}) {
          SCOPED_TRACE(std::string(name) + " mode " + std::to_string(literalMode) + " dict " +
                       std::to_string(dictionaryBits) + (copies ? " copies" : " literals"));
          const Bytes stream = DclImplode(data.data(), data.size(), {literalMode, dictionaryBits, copies});
          const ExplodeRun run = ExplodeStream(stream);
          ASSERT_EQ(run.result, System_ZComp::kExplodeOk);
          ASSERT_EQ(run.output, data);
          // The independent decoder knows plain literals only.
          if (literalMode == 0) {
            Bytes reference;
            ASSERT_TRUE(DynamiteExplode(stream, reference));
            ASSERT_EQ(reference, data);
          }
        }
      }
    }
  }
}

TEST(Explode, OutputLeavesInWholeWindowsAndInputMayComeByteByByte) {
  const Bytes data = QuorvaneTest::TextBytes(10000, 4);
  const Bytes stream = DclImplode(data.data(), data.size());
  // One byte per input call forces the decoder to keep its bit state across refills in the middle
  // of a code.
  const ExplodeRun run = ExplodeStream(stream, 1);
  ASSERT_EQ(run.result, System_ZComp::kExplodeOk);
  EXPECT_EQ(run.output, data);
  // Output is held until a window is full: 4096 + 4096 + 1808 = 10000, with the remainder flushed
  // at the end code.
  EXPECT_EQ(run.chunks, (std::vector<size_t>{4096, 4096, 1808}));
}

TEST(Explode, CopiesReachBackAWholeWindowAcrossItsEdge) {
  // After 5000 literals a distance of 4096 points at byte 904, the furthest back that dictionary
  // setting 6 can reach. Random data makes a wrong source position show up in the comparison.
  const Bytes head = QuorvaneTest::RandomBytes(5000, 5);
  DclWriter writer(0, 6);
  for (uint8_t b : head) writer.Literal(b);
  writer.Copy(300, 4096);  // starts in the window's previous fill and crosses its end
  writer.Copy(7, 1);       // a run repeating the last byte
  writer.Copy(2, 256);
  writer.End();
  Bytes expected = head;
  // The vector grows with each push, so the source index moves along with it, from 904 to 1203.
  // Adding one byte at a time also lets a copy read bytes it has just produced, as the run at
  // distance 1 does.
  for (int i = 0; i < 300; ++i) expected.push_back(expected[expected.size() - 4096]);
  for (int i = 0; i < 7; ++i) expected.push_back(expected.back());
  for (int i = 0; i < 2; ++i) expected.push_back(expected[expected.size() - 256]);

  const ExplodeRun run = ExplodeStream(writer.Finish());
  ASSERT_EQ(run.result, System_ZComp::kExplodeOk);
  EXPECT_EQ(run.output, expected);
}

TEST(Explode, BadStreamsGiveTheirErrorCodes) {
  // Builds a stream with any two header bytes. DclWriter writes them unchecked, which is what
  // makes the invalid headers below possible.
  auto stream = [](int mode, int dict, auto body) {
    DclWriter writer(mode, dict);
    body(writer);
    return writer.Finish();
  };
  const Bytes text = QuorvaneTest::TextBytes(3000, 6);
  Bytes cut = DclImplode(text.data(), text.size());
  // Half a stream still has a valid header and codes, so the decoder gets going before its input
  // runs dry.
  cut.resize(cut.size() / 2);
  Bytes endless = DclImplode(text.data(), text.size());
  endless.pop_back();  // the end code is in the last bytes

  struct Case {
    const char* name;
    Bytes stream;
    int expected;
  };
  const Case cases[] = {
      {"no input", {}, System_ZComp::kExplodeInputEnded},
      {"header only", {0, 6}, System_ZComp::kExplodeInputEnded},
      {"cut in the middle", cut, System_ZComp::kExplodeInputEnded},
      {"cut before the end code", endless, System_ZComp::kExplodeInputEnded},
      {"literal mode 2", stream(2, 6, [](DclWriter& w) { w.End(); }), System_ZComp::kExplodeBadLiteralMode},
      {"dictionary byte 7", stream(0, 7, [](DclWriter& w) { w.End(); }), System_ZComp::kExplodeBadDictionary},
      {"dictionary byte 3", stream(0, 3, [](DclWriter& w) { w.End(); }), System_ZComp::kExplodeBadDictionary},
      {"distance before the start", stream(1, 4, [](DclWriter& w) {
         // Two bytes are out when the copy asks for distance 3, which is one byte before the start
         // of the output.
         w.Literal('a');
         w.Literal('b');
         w.Copy(3, 3);
         w.End();
       }),
       System_ZComp::kExplodeDistanceTooFar},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ExplodeStream(c.stream).result, c.expected) << c.name;
  }
}

TEST(Explode, RefusedOutputStopsTheDecoder) {
  const Bytes data = QuorvaneTest::TextBytes(9000, 7);
  const Bytes stream = DclImplode(data.data(), data.size());
  EXPECT_EQ(ExplodeStream(stream, 0, 4096).result, System_ZComp::kExplodeOutputRefused);  // at the final flush
  EXPECT_EQ(ExplodeStream(stream, 0, 100).result, System_ZComp::kExplodeOutputRefused);   // at the first window

  // Through the glue: output beyond the raw length fails, and never lands past it.
  Bytes out(4000 + 16, 0xEE);
  // The stream holds 9000 bytes but only 4000 are offered. The 16 bytes of 0xEE behind them reveal
  // a write past the end.
  size_t length = 4000;
  EXPECT_FALSE(System_ZComp::DecompressImploded(out.data(), &length, stream.data(), stream.size()));
  for (size_t i = 4000; i < out.size(); ++i) ASSERT_EQ(out[i], 0xEE);
}

TEST(Explode, DecompressImplodedCopiesBlocksAsLongAsTheRawLengthAndExplodesOthers) {
  const Bytes data = QuorvaneTest::StructuredBytes(4096, 8);
  const Bytes stream = DclImplode(data.data(), data.size());
  Bytes out(data.size());
  size_t length = out.size();
  ASSERT_TRUE(System_ZComp::DecompressImploded(out.data(), &length, stream.data(), stream.size()));
  EXPECT_EQ(length, data.size());
  EXPECT_EQ(out, data);

  // A stored length equal to the raw length is a copy, whatever the bytes look like.
  Bytes raw = stream;
  // The 64 bytes begin with a valid header, so only the equal lengths can make the call copy
  // instead of decode.
  raw.resize(64);
  Bytes copy(64);
  length = 64;
  ASSERT_TRUE(System_ZComp::DecompressImploded(copy.data(), &length, raw.data(), raw.size()));
  EXPECT_EQ(copy, raw);

  // In place: the stream at the start of the buffer that receives the output.
  Bytes buffer(data.size());
  // Input and output now share memory, and writing output straight away would overwrite codes not
  // yet read.
  std::memcpy(buffer.data(), stream.data(), stream.size());
  length = buffer.size();
  ASSERT_TRUE(System_ZComp::DecompressImploded(buffer.data(), &length, buffer.data(), stream.size()));
  EXPECT_EQ(buffer, data);

  // And through the dispatcher's type byte 0x08.
  Bytes typed{System_ZComp::kTypeImplode};
  typed.insert(typed.end(), stream.begin(), stream.end());
  length = out.size();
  // Clears the result of the earlier call, which would otherwise satisfy the comparison even if
  // nothing were written.
  std::fill(out.begin(), out.end(), 0);
  ASSERT_TRUE(System_ZComp::Decompress(out.data(), &length, typed.data(), typed.size()));
  EXPECT_EQ(out, data);
}

TEST(Explode, ArbitraryBytesNeverLeaveTheBuffers) {
  const Bytes text = QuorvaneTest::TextBytes(6000, 9);
  const Bytes valid = DclImplode(text.data(), text.size());
  uint64_t seed = 10;
  for (int round = 0; round < 400; ++round) {
    // Odd rounds use random streams of 8 to 2794 bytes. Being shorter than the 3000-byte output,
    // they are decoded and not taken as a raw copy. Even rounds damage a valid stream that holds
    // 6000 bytes, twice the room.
    Bytes stream = round % 2 ? QuorvaneTest::RandomBytes(1 + round * 7, seed++) : valid;
    if (round % 2 == 0) {
      const Bytes noise = QuorvaneTest::RandomBytes(8, seed++);
      // Scales a noise byte to an index inside the stream: with 1000 bytes, 255 gives 255 * 1000 /
      // 256 = 996. The other four noise bytes supply the bits to flip.
      for (int k = 0; k < 4; ++k) stream[noise[k] * stream.size() / 256] ^= noise[k + 4];
    } else {
      // Writes header values the decoder accepts, so the random bytes reach the code tables
      // instead of stopping at the header check. The dictionary byte steps through 4, 5 and 6.
      stream[0] = static_cast<uint8_t>(round & 1);
      stream[1] = static_cast<uint8_t>(4 + round % 3);
    }
    Bytes out(3000);
    size_t length = out.size();
    (void)System_ZComp::DecompressImploded(out.data(), &length, stream.data(), stream.size());
    // Success and failure are both acceptable here; the reported length must stay within the
    // buffer either way.
    ASSERT_LE(length, out.size());
  }
}

}  // namespace
