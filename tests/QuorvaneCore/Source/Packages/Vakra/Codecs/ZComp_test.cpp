/*
 * Compresses and expands sectors with System_ZComp and checks the stored bytes, the checksum flag,
 * the limits of both buffers and the memory use. CompressBytes and DecompressBytes wrap the two
 * calls with guard bytes behind the capacity, so most tests also catch writes past the end. A
 * stored block is either raw, recognised by having the raw length, or shorter and led by a type
 * byte, and many checks rest on that rule. The last tests cover buffers that overlap, threads
 * running side by side and the per-thread CompressionArena the codecs draw their memory from.
 */
#include "ZComp.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "ZCompCodecs.h"
#include "Quorvane/Sys/ByteOrder.h"
#include "Quorvane/Sys/Debug.h"
#include "CompressionArena.h"
#include "Lzma.h"
#include "support/TestData.h"

namespace {

using Bytes = std::vector<uint8_t>;
using System_ZComp::Method;
using namespace System_ZComp;

struct Stored {
  bool ok = false;
  Bytes bytes;
  // The starting value is neither 0 nor 1, so a flag that Compress leaves unset is noticed.
  uint8_t checksumFlag = 0xEE;
};

// By default the capacity equals the source size, which leaves just enough room to store the data
// raw.
Stored CompressBytes(const Bytes& source, std::vector<Method> methods, size_t capacity = SIZE_MAX) {
  if (capacity == SIZE_MAX) capacity = source.size();
  Stored stored;
  stored.bytes.assign(capacity + 8, 0xCD);  // guard bytes behind the capacity
  size_t length = capacity;
  stored.ok = Compress(stored.bytes.data(), &length, &stored.checksumFlag, source.data(), source.size(),
                       methods.size(), methods.data());
  for (size_t i = capacity; i < stored.bytes.size(); ++i) EXPECT_EQ(stored.bytes[i], 0xCD) << "written past " << i;
  // A failed call leaves an empty vector, so a later at(0) throws instead of reading stale bytes.
  stored.bytes.resize(stored.ok ? length : 0);
  return stored;
}

// rawLength serves as both the capacity and the length the block is expected to expand to. As in
// CompressBytes, the guard bytes are checked even when the call fails.
bool DecompressBytes(const Bytes& stored, size_t rawLength, Bytes& out) {
  out.assign(rawLength + 8, 0xCD);
  size_t length = rawLength;
  const bool ok = Decompress(out.data(), &length, stored.data(), stored.size());
  for (size_t i = rawLength; i < out.size(); ++i) EXPECT_EQ(out[i], 0xCD) << "written past " << i;
  out.resize(ok ? length : 0);
  return ok;
}

// Raw LZMA blocks carry no check of their own, so they need a sector checksum.
bool SelfChecking(uint8_t type) { return type == kTypeZlib || type == kTypeBzip2; }

// Both the entry and its text can be null, and either case gives an empty string.
std::string LastErrorText() {
  const auto* entry = Quorvane::Debug::GetErrorStack();
  return entry != nullptr && entry->text != nullptr ? entry->text : "";
}

struct Input {
  const char* name;
  Bytes bytes;
};

// The small inputs sit at the edges where a header alone outweighs any saving, and the larger ones
// cover runs, repeats and data that does not compress.
std::vector<Input> SampleInputs() {
  return {
      {"empty", {}},
      {"one byte", {7}},
      {"two zeros", {0, 0}},
      {"one, zero, zero", {1, 0, 0}},
      {"sector of zeros", Bytes(4096, 0)},
      {"text sector", QuorvaneTest::TextBytes(16384, 1)},
      {"structured sector", QuorvaneTest::StructuredBytes(16384, 2)},
      {"random", QuorvaneTest::RandomBytes(5000, 3)},
      {"short text", QuorvaneTest::TextBytes(300, 4)},
      {"zeros with a tail", [] {
         Bytes b(1000, 0);
         // A non-zero last byte makes the sparse coder finish with a literal instead of letting
         // the zero run reach the end.
         b.back() = 9;
         return b;
       }()},
      {"large text", QuorvaneTest::TextBytes(70000, 5)},
  };
}

TEST(ZComp, EveryMethodAndCombinationRoundTrips) {
  // The empty list asks for no method, so the data is stored raw. Lists with several entries make
  // Compress try them and keep the shortest result.
  const std::vector<std::vector<Method>> lists = {
      {},
      {{kTypeZlib, 0}},
      {{kTypeZlib, 1}},
      {{kTypeZlib, 2}},
      {{kTypeBzip2, 0}},
      {{kTypeLzma, 0}},
      {{kTypeSparse, 0}},
      {{kTypeSparseZlib, 0}},
      {{kTypeSparseBzip2, 0}},
      {{kTypeImplode, 0}},
      {{kTypeZlib, 0}, {kTypeBzip2, 0}},
      {{kTypeSparse, 0}, {kTypeZlib, 0}, {kTypeLzma, 0}},
      {{kTypeSparseZlib, 0}, {kTypeSparseBzip2, 0}, {kTypeBzip2, 0}, {kTypeLzma, 0}, {kTypeImplode, 0}},
  };
  for (const Input& input : SampleInputs()) {
    for (const auto& methods : lists) {
      std::string listName;
      for (const Method& m : methods) listName += std::to_string(m.type) + "/" + std::to_string(m.level) + " ";
      SCOPED_TRACE(std::string(input.name) + " with " + listName);
      const Stored stored = CompressBytes(input.bytes, methods);
      ASSERT_TRUE(stored.ok);
      ASSERT_LE(stored.bytes.size(), input.bytes.size());
      // Equal length is the only sign of raw storage, so the bytes must then match the input
      // exactly and the flag must ask for a checksum.
      if (stored.bytes.size() == input.bytes.size()) {
        EXPECT_EQ(stored.bytes, input.bytes);
        EXPECT_EQ(stored.checksumFlag, 1);
      } else {
        const uint8_t type = stored.bytes[0];
        bool listed = false;
        for (const Method& m : methods) listed = listed || m.type == type;
        EXPECT_TRUE(listed) << int(type);
        // kTypeImplode is accepted in a list but not written: a list with only that type ends in
        // raw storage, and in a longer list another method supplies the block.
        EXPECT_NE(type, kTypeImplode);
        // Zlib and bzip2 streams end with a check value of their own, so they clear the flag.
        // LZMA, sparse and the combined sparse types leave it at 1.
        EXPECT_EQ(stored.checksumFlag, SelfChecking(type) ? 0 : 1);
      }
      // An empty input leaves no block to expand.
      if (input.bytes.empty()) continue;
      Bytes out;
      ASSERT_TRUE(DecompressBytes(stored.bytes, input.bytes.size(), out));
      EXPECT_EQ(out, input.bytes);
    }
  }
  // Compressible data does get compressed by each method.
  const Bytes text = QuorvaneTest::StructuredBytes(16384, 6);
  // The round trips above would also pass if everything were stored raw, so this proves that each
  // method really shortens suitable data.
  for (uint8_t type : {kTypeZlib, kTypeBzip2, kTypeLzma, kTypeSparse}) {
    EXPECT_EQ(CompressBytes(text, {{type, 0}}).bytes.at(0), type) << int(type);
  }
}

TEST(ZComp, ZeroSectorWithSparseIsThirtySevenBytes) {
  const Stored stored = CompressBytes(Bytes(4096, 0), {{kTypeSparse, 0}});
  ASSERT_TRUE(stored.ok);
  // After the type byte comes the raw length 4096 as big-endian 00 00 10 00. Each 0x7F stands for
  // 127 + 3 = 130 zeros, so 31 of them cover 4030, and 0x3F covers the remaining 63 + 3 = 66. That
  // makes 1 + 4 + 31 + 1 = 37 bytes.
  Bytes expected = {kTypeSparse, 0x00, 0x00, 0x10, 0x00};
  expected.insert(expected.end(), 31, 0x7F);
  expected.push_back(0x3F);
  EXPECT_EQ(stored.bytes, expected);
  EXPECT_EQ(stored.checksumFlag, 1);
}

TEST(ZComp, RandomDataWithZlibIsStoredRaw) {
  // Zlib cannot shorten random bytes, so the result falls back to raw even though the method was
  // requested.
  const Bytes data = QuorvaneTest::RandomBytes(4096, 7);
  const Stored stored = CompressBytes(data, {{kTypeZlib, 0}});
  ASSERT_TRUE(stored.ok);
  EXPECT_EQ(stored.bytes, data);
  EXPECT_EQ(stored.checksumFlag, 1);
}

TEST(ZComp, AnEquallyShortLaterMethodWins) {
  // Look for an input that zlib and bzip2 store in the same number of bytes.
  bool found = false;
  // Lengths run from 200 to at most 6199 bytes, and the search stops at the first tie between the
  // two methods.
  for (uint64_t seed = 0; seed < 3000 && !found; ++seed) {
    Bytes data = QuorvaneTest::TextBytes(200 + seed * 13 % 6000, seed);
    const size_t zlibLength = CompressBytes(data, {{kTypeZlib, 0}}).bytes.size();
    const size_t bzip2Length = CompressBytes(data, {{kTypeBzip2, 0}}).bytes.size();
    // If both fell back to raw, the lengths would also be equal but would say nothing about which
    // method wins.
    if (zlibLength != bzip2Length || zlibLength == data.size()) continue;
    found = true;
    const Stored both = CompressBytes(data, {{kTypeZlib, 0}, {kTypeBzip2, 0}});
    EXPECT_EQ(both.bytes.at(0), kTypeBzip2);
    // The same data with the order reversed shows that position in the list decides, not a
    // preference for one type.
    EXPECT_EQ(CompressBytes(data, {{kTypeBzip2, 0}, {kTypeZlib, 0}}).bytes.at(0), kTypeZlib);
  }
  EXPECT_TRUE(found);
}

TEST(ZComp, ZlibReadsTheLevelByte) {
  const Bytes data = QuorvaneTest::StructuredBytes(16384, 8);
  // Level 1 asks for the strongest compression and 2 for the fastest. Best may tie with normal,
  // but fast has to come out larger.
  const size_t best = CompressBytes(data, {{kTypeZlib, 1}}).bytes.size();
  const size_t normal = CompressBytes(data, {{kTypeZlib, 0}}).bytes.size();
  const size_t fast = CompressBytes(data, {{kTypeZlib, 2}}).bytes.size();
  EXPECT_LE(best, normal);
  EXPECT_LT(normal, fast);
}

TEST(ZComp, UnknownTypesAreRefusedBothWays) {
  const Bytes data = QuorvaneTest::TextBytes(1000, 9);
  Quorvane::Debug::SetErrorStack(nullptr);
  // The unknown type stands behind a valid one, so the call must fail as a whole instead of
  // settling for the zlib result.
  EXPECT_FALSE(CompressBytes(data, {{kTypeZlib, 0}, {0x05, 0}}).ok);
  EXPECT_EQ(LastErrorText(), "System_ZComp::Compress - Unrecognized Compression Type");
  EXPECT_EQ(Quorvane::Debug::GetErrorStack()->code, 5);
  EXPECT_EQ(Quorvane::Debug::GetErrorStack()->facility, Quorvane::Debug::kFacilityArchive);

  Bytes out;
  // Four stored bytes for ten raw ones make Decompress look at the type byte. With equal lengths
  // it would copy them without looking.
  EXPECT_FALSE(DecompressBytes({0x05, 1, 2, 3}, 10, out));
  EXPECT_EQ(LastErrorText(), "System_ZComp::Decompress - Unrecognized Compression Type");
  EXPECT_EQ(Quorvane::Debug::GetErrorStack()->code, 5);
  EXPECT_EQ(Quorvane::Debug::GetErrorStack()->facility, Quorvane::Debug::kFacilityArchive);
  Quorvane::Debug::SetErrorStack(nullptr);
}

TEST(ZComp, StoredLengthDecidesBetweenRawAndCompressed) {
  Bytes out;
  // As long as the raw length: a copy, even though the first byte is a valid type.
  const Bytes looksTyped = {kTypeZlib, 0x78, 0x9C, 0x00};
  ASSERT_TRUE(DecompressBytes(looksTyped, 4, out));
  EXPECT_EQ(out, looksTyped);
  EXPECT_FALSE(DecompressBytes({}, 4, out));                       // empty
  EXPECT_FALSE(DecompressBytes({kTypeSparse, 0, 0, 0, 1, 0}, 4, out));  // longer than the raw length
}

TEST(ZComp, LzmaBlockHeaderChecks) {
  const Bytes data = QuorvaneTest::TextBytes(3000, 10);
  const Stored stored = CompressBytes(data, {{kTypeLzma, 0}});
  ASSERT_EQ(stored.bytes.at(0), kTypeLzma);
  // Skips the type byte and takes the 14 header bytes: a 0, the property byte, four bytes of
  // dictionary size and eight of raw length.
  const Bytes header(stored.bytes.begin() + 1, stored.bytes.begin() + 15);
  EXPECT_EQ(header[0], 0);
  EXPECT_EQ(header[1], (2 * 5 + 0) * 9 + 3);
  EXPECT_EQ(Quorvane::Bytes::LoadLE32(&header[2]), 4096u);  // smallest power of two above 3000
  EXPECT_EQ(Quorvane::Bytes::LoadLE64(&header[6]), 3000u);

  Bytes out;
  Bytes firstByteOne = stored.bytes;
  firstByteOne[1] = 1;
  EXPECT_FALSE(DecompressBytes(firstByteOne, data.size(), out));
  Bytes badProperties = stored.bytes;
  // The property byte packs three values with 9, 5 and 5 choices, so valid values run from 0 to
  // 224 and 225 is the first one outside.
  badProperties[2] = 225;
  EXPECT_FALSE(DecompressBytes(badProperties, data.size(), out));
  // The type byte and the header need 15 bytes together, so this block is one byte short of a
  // complete header.
  Bytes shortBlock(stored.bytes.begin(), stored.bytes.begin() + 14);  // type byte + 13
  EXPECT_FALSE(DecompressBytes(shortBlock, data.size(), out));
  // The header's sizes are not consulted.
  Bytes otherSizes = stored.bytes;
  // Offsets are one higher than in header because the type byte is still in front. The block
  // expands correctly even though it now claims a dictionary of 1 and a length of 5.
  Quorvane::Bytes::StoreLE32(&otherSizes[3], 1);
  Quorvane::Bytes::StoreLE64(&otherSizes[7], 5);
  ASSERT_TRUE(DecompressBytes(otherSizes, data.size(), out));
  EXPECT_EQ(out, data);

  // Dictionary sizes of the smallest blocks.
  uint8_t block[64];
  uint64_t written = 0;
  const uint8_t one = 'x';
  // LzmaCompressBlock writes no type byte, so the dictionary size sits at offset 2. It is the
  // smallest power of two above the length: 2 for one byte and 1 for none. A capacity of 13 cannot
  // hold even the 14-byte header.
  ASSERT_EQ(LzmaCompressBlock(&one, 1, block, sizeof block, &written, nullptr), kLzmaCompressOk);
  EXPECT_EQ(Quorvane::Bytes::LoadLE32(block + 2), 2u);
  ASSERT_EQ(LzmaCompressBlock(nullptr, 0, block, sizeof block, &written, nullptr), kLzmaCompressOk);
  EXPECT_EQ(Quorvane::Bytes::LoadLE32(block + 2), 1u);
  EXPECT_EQ(LzmaCompressBlock(&one, 1, block, 13, &written, nullptr), kLzmaCompressDidNotFit);
}

TEST(ZComp, SparseCodingExamples) {
  struct Case {
    const char* name;
    Bytes source;
    Bytes coded;
  };
  // Coded data starts with the raw length as four big-endian bytes. A control byte with the top
  // bit set is followed by its low seven bits + 1 literals; otherwise it stands for its value + 3
  // zeros. So 0x81, 1, 2, 0x01 gives 1, 2 and four zeros. A final run may claim more than remains,
  // as 0x7F does for three zeros. 133 zeros split into 3 + 130, and 134 into 130 + 4.
  const Case cases[] = {
      {"one, zero, zero", {1, 0, 0}, {0, 0, 0, 3, 0xFF, 1, 0, 0}},
      {"three zeros", {0, 0, 0}, {0, 0, 0, 3, 0x7F}},
      {"literals then two zeros", {5, 6, 7, 8, 0, 0}, {0, 0, 0, 6, 0x83, 5, 6, 7, 8, 0x7F}},
      {"short zero runs stay literal", {1, 0, 2, 0, 0, 3, 4}, {0, 0, 0, 7, 0x86, 1, 0, 2, 0, 0, 3, 4}},
      {"zero run inside", {1, 2, 0, 0, 0, 0, 3, 4, 5, 6},
       {0, 0, 0, 10, 0x81, 1, 2, 0x01, 0x83, 3, 4, 5, 6}},
      {"133 zeros", Bytes(133, 0), {0, 0, 0, 133, 0x00, 0x7F}},
      {"134 zeros", Bytes(134, 0), {0, 0, 0, 134, 0x7F, 0x01}},
  };
  for (const Case& c : cases) {
    Bytes out(64, 0);
    size_t length = out.size();
    ASSERT_TRUE(Codecs::SparseCompress(out.data(), &length, c.source.data(), c.source.size(), 0)) << c.name;
    out.resize(length);
    EXPECT_EQ(out, c.coded) << c.name;
    // The decoder gets exactly the room it needs, so an end run that claims more has to stop by
    // itself.
    Bytes back(c.source.size());
    length = back.size();
    ASSERT_TRUE(Codecs::SparseDecompress(back.data(), &length, out.data(), out.size())) << c.name;
    EXPECT_EQ(back, c.source) << c.name;
  }
  // A literal part of exactly 129 bytes is a 1-byte run and a 128-byte run.
  Bytes ones(129, 1);
  Bytes out(200);
  size_t length = out.size();
  ASSERT_TRUE(Codecs::SparseCompress(out.data(), &length, ones.data(), ones.size(), 0));
  EXPECT_EQ(length, 4u + 2u + 129u);
  // 0x80 announces one literal, which is out[5], and 0xFF at out[6] announces the other 128.
  EXPECT_EQ(out[4], 0x80);
  EXPECT_EQ(out[6], 0xFF);

  // The coder leaves a byte of its capacity free, and refuses capacities of 4 or less.
  const Bytes three = {1, 0, 0};
  // The coded form takes 4 + 1 + 3 = 8 bytes, so a capacity of 8 is refused and 9 is enough.
  length = 8;
  EXPECT_FALSE(Codecs::SparseCompress(out.data(), &length, three.data(), 3, 0));
  length = 9;
  EXPECT_TRUE(Codecs::SparseCompress(out.data(), &length, three.data(), 3, 0));
  length = 4;
  EXPECT_FALSE(Codecs::SparseCompress(out.data(), &length, nullptr, 0, 0));
  // Inside Compress the capacity for three bytes is two: stored raw.
  const Stored stored = CompressBytes(three, {{kTypeSparse, 0}});
  EXPECT_EQ(stored.bytes, three);
}

TEST(ZComp, SparseExpansionRefusesBadBlocks) {
  Bytes out;
  struct Case {
    const char* name;
    Bytes block;
    size_t rawLength;
  };
  // In the third case 0x85 promises six literals with only two left in the block. In the fourth,
  // 0x01 yields four zeros where 40 bytes were declared.
  const Case cases[] = {
      {"declares more than the capacity", {kTypeSparse, 0, 0, 0, 100, 0x7F, 0x7F}, 50},
      {"shorter than five bytes", {kTypeSparse, 0, 0, 0}, 50},
      {"literal run past the block", {kTypeSparse, 0, 0, 0, 10, 0x85, 1, 2}, 50},
      {"runs end before the declared length", {kTypeSparse, 0, 0, 0, 40, 0x01}, 50},
  };
  for (const Case& c : cases) EXPECT_FALSE(DecompressBytes(c.block, c.rawLength, out)) << c.name;
  // A run may claim more than is left: it stops at the declared length.
  ASSERT_TRUE(DecompressBytes({kTypeSparse, 0, 0, 0, 12, 0x81, 7, 8, 0x7F}, 12, out));
  EXPECT_EQ(out, (Bytes{7, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  const Bytes tail = {0, 0, 0, 3, 0xFF, 1, 2, 3};  // a 128-byte literal run cut at the declared length
  out.assign(3, 0);
  size_t length = 3;
  // Calls the codec directly, because with its type byte this block would be longer than three raw
  // bytes and Decompress would refuse it before decoding.
  ASSERT_TRUE(Codecs::SparseDecompress(out.data(), &length, tail.data(), tail.size()));
  EXPECT_EQ(out, (Bytes{1, 2, 3}));
}

TEST(ZComp, BlocksThatClaimMoreThanTheBufferFail) {
  const Bytes data = QuorvaneTest::StructuredBytes(16384, 11);
  for (uint8_t type : {kTypeZlib, kTypeBzip2, kTypeLzma, kTypeSparse, kTypeSparseZlib, kTypeSparseBzip2}) {
    const Stored stored = CompressBytes(data, {{type, 0}});
    ASSERT_EQ(stored.bytes.at(0), type);
    Bytes out;
    // Raw lengths that are too small must fail, not give a shortened result. The last one lies
    // just above the stored length, so the block is still treated as compressed and not as a raw
    // copy.
    for (size_t raw : {data.size() - 1, data.size() / 2, stored.bytes.size() + 1}) {
      EXPECT_FALSE(DecompressBytes(stored.bytes, raw, out)) << int(type) << " into " << raw;
    }
    // The cuts remove the final byte, half of the block, and everything except the type byte and
    // one byte of data.
    for (size_t cut : {stored.bytes.size() - 1, stored.bytes.size() / 2, size_t{2}}) {
      const Bytes truncated(stored.bytes.begin(), stored.bytes.begin() + cut);
      EXPECT_FALSE(DecompressBytes(truncated, data.size(), out)) << int(type) << " cut at " << cut;
    }
  }
}

TEST(ZComp, DamagedBlocksNeverLeaveTheBuffers) {
  const Bytes data = QuorvaneTest::TextBytes(8192, 12);
  uint64_t seed = 100;
  for (uint8_t type : {kTypeZlib, kTypeBzip2, kTypeLzma, kTypeSparse, kTypeSparseZlib, kTypeSparseBzip2}) {
    const Stored stored = CompressBytes(data, {{type, 0}});
    for (int round = 0; round < 60; ++round) {
      Bytes damaged = stored.bytes;
      const Bytes noise = QuorvaneTest::RandomBytes(6, seed++);
      // The index starts at 1, so the type byte survives and the damage reaches the intended
      // codec. The | 1 makes the mask non-zero, so each step does change its byte.
      for (int k = 0; k < 3; ++k) damaged[1 + noise[k] * (damaged.size() - 1) / 256] ^= noise[k + 3] | 1;
      Bytes out;
      // Damage may go unnoticed where a format has no check value, so success is allowed. What
      // matters is the length and the guard bytes checked in DecompressBytes.
      if (DecompressBytes(damaged, data.size(), out)) {
        EXPECT_LE(out.size(), data.size());
      }
    }
  }
}

TEST(ZComp, InPlaceAndOverlappingBuffers) {
  const Bytes data = QuorvaneTest::StructuredBytes(16384, 13);
  const std::vector<std::vector<Method>> lists = {
      {{kTypeZlib, 0}},
      {{kTypeSparseZlib, 0}},
      {{kTypeSparse, 0}, {kTypeBzip2, 0}, {kTypeLzma, 0}, {kTypeZlib, 0}},
  };
  for (const auto& methods : lists) {
    // Compress in place.
    Bytes buffer = data;
    size_t length = buffer.size();
    uint8_t flag = 0;
    // Source and destination are the same memory, so a method's output must not replace the source
    // while it is still being read or while other methods have yet to run.
    ASSERT_TRUE(Compress(buffer.data(), &length, &flag, buffer.data(), buffer.size(), methods.size(), methods.data()));
    // Compressing with separate buffers gives the reference, so sharing memory must change neither
    // the choice of method nor a single byte.
    const Stored reference = CompressBytes(data, methods);
    ASSERT_EQ(Bytes(buffer.begin(), buffer.begin() + length), reference.bytes);

    // Decompress in place, the block at the start of the buffer and at its end.
    for (bool atEnd : {false, true}) {
      Bytes inPlace(data.size(), 0);
      // Placing the block at the end makes its last byte coincide with the last byte of the
      // output, so input and output overlap in a different way from a block at the start.
      const size_t offset = atEnd ? inPlace.size() - reference.bytes.size() : 0;
      std::memcpy(inPlace.data() + offset, reference.bytes.data(), reference.bytes.size());
      size_t raw = inPlace.size();
      ASSERT_TRUE(Decompress(inPlace.data(), &raw, inPlace.data() + offset, reference.bytes.size()));
      EXPECT_EQ(inPlace, data);
    }
  }
  // Overlapping but shifted source and destination.
  Bytes big(data.size() + 100);
  // The source starts 100 bytes after the destination, so the buffers overlap without being equal.
  // A check for identical pointers would not catch this case.
  std::memcpy(big.data() + 100, data.data(), data.size());
  size_t length = data.size();
  const Method zlib{kTypeZlib, 0};
  // A null checksum flag is allowed when the caller does not need the answer.
  ASSERT_TRUE(Compress(big.data(), &length, nullptr, big.data() + 100, data.size(), 1, &zlib));
  Bytes out;
  ASSERT_TRUE(DecompressBytes(Bytes(big.begin(), big.begin() + length), data.size(), out));
  EXPECT_EQ(out, data);
}

TEST(ZComp, DestinationSmallerThanTheSource) {
  const Bytes data = QuorvaneTest::TextBytes(16384, 14);
  const Stored full = CompressBytes(data, {{kTypeZlib, 0}});
  // A capacity of exactly the compressed length must be enough, even though the raw data would not
  // fit.
  const Stored fits = CompressBytes(data, {{kTypeZlib, 0}}, full.bytes.size());
  ASSERT_TRUE(fits.ok);
  EXPECT_EQ(fits.bytes, full.bytes);
  // One byte less leaves room for neither the zlib block nor the raw copy, so the call fails.
  EXPECT_FALSE(CompressBytes(data, {{kTypeZlib, 0}}, full.bytes.size() - 1).ok);
  // With no methods, only the raw copy remains, and 100 bytes do not fit into 99.
  EXPECT_FALSE(CompressBytes(QuorvaneTest::RandomBytes(100, 15), {}, 99).ok);
}

TEST(ZComp, SectorsCostNoHeapAllocationOnceWarm) {
  const Bytes data = QuorvaneTest::StructuredBytes(16384, 16);
  const std::vector<std::vector<Method>> lists = {
      {{kTypeZlib, 0}},      {{kTypeBzip2, 0}},         {{kTypeLzma, 0}},
      {{kTypeSparse, 0}},    {{kTypeSparseZlib, 0}},    {{kTypeSparseBzip2, 0}},
      {{kTypeZlib, 0}, {kTypeBzip2, 0}, {kTypeLzma, 0}, {kTypeSparseZlib, 0}},
  };
  Bytes stored(data.size());
  Bytes out(data.size());
  // The buffers are created outside the lambda and reused, and the same data runs through each
  // list, so the later rounds ask for the same memory as the first.
  auto round = [&] {
    for (const auto& methods : lists) {
      size_t length = stored.size();
      ASSERT_TRUE(Compress(stored.data(), &length, nullptr, data.data(), data.size(), methods.size(), methods.data()));
      size_t raw = out.size();
      ASSERT_TRUE(Decompress(out.data(), &raw, stored.data(), length));
    }
  };
  // The first round lets the arena obtain what the codecs need. The count is read only afterwards,
  // so that first cost is left out.
  round();
  const uint64_t warm = CompressionArena::ForThisThread().HeapAllocationCount();
  for (int i = 0; i < 3; ++i) round();
  EXPECT_EQ(CompressionArena::ForThisThread().HeapAllocationCount(), warm);
}

TEST(ZComp, ThreadsCompressAtTheSameTime) {
  const Bytes data = QuorvaneTest::TextBytes(16384, 17);
  std::vector<std::thread> threads;
  std::vector<int> failures(6, 0);
  // Zlib and LZMA each appear twice, so two threads run the same codec at once and shared state
  // inside it could show up as wrong output.
  const uint8_t types[] = {kTypeZlib, kTypeBzip2, kTypeLzma, kTypeSparseZlib, kTypeZlib, kTypeLzma};
  for (int t = 0; t < 6; ++t) {
    // t is captured by value because the loop goes on changing it while the threads run. The
    // shared data is only read.
    threads.emplace_back([&, t] {
      const Method method{types[t], 0};
      Bytes stored(data.size());
      Bytes out(data.size());
      for (int i = 0; i < 8; ++i) {
        size_t length = stored.size();
        size_t raw = out.size();
        if (!Compress(stored.data(), &length, nullptr, data.data(), data.size(), 1, &method) ||
            !Decompress(out.data(), &raw, stored.data(), length) || out != data) {
          // Each thread writes only its own element, so no lock is needed, and the main thread
          // reads the counts after joining them all.
          ++failures[t];
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures, std::vector<int>(6, 0));
}

TEST(CompressionArena, RegionKeptBlocksAndRelease) {
  CompressionArena& arena = CompressionArena::ForThisThread();
  // Earlier tests on this thread may have used the same arena, so the region is rewound first.
  arena.Reset();
  auto* a = static_cast<uint8_t*>(arena.Allocate(3, 1));
  auto* b = static_cast<uint8_t*>(arena.Allocate(1, 1));
  EXPECT_EQ(static_cast<size_t>(b - a), alignof(std::max_align_t));  // rounded up to the alignment of any type
  arena.Release(a);     // ignored inside the region
  arena.Reset();
  // Reset rewinds the region to its start, so the next allocation returns the first address again.
  // It would not if the Release above had changed anything.
  EXPECT_EQ(arena.Allocate(1, 8), a);
  // The product of the two arguments overflows size_t, which must give null and not a small block
  // from the wrapped size.
  EXPECT_EQ(arena.Allocate(SIZE_MAX, 2), nullptr);

  // A block beyond the region comes from the heap once, then is reused.
  const uint64_t before = arena.HeapAllocationCount();
  void* big = arena.Allocate(1, CompressionArena::kArenaSize);
  // Release keeps a heap block for later instead of freeing it, and Reset leaves it in place. The
  // same request therefore gets the same pointer, and the count rises by one, not two.
  arena.Release(big);
  arena.Reset();
  EXPECT_EQ(arena.Allocate(1, CompressionArena::kArenaSize), big);
  arena.Release(big);
  EXPECT_EQ(arena.HeapAllocationCount(), before + 1);
}

}  // namespace
