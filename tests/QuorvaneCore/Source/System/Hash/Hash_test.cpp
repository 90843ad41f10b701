/*
 * Checks the MD5, SHA-1, lookup3 and FNV-1a functions against published values, against outside
 * programs and against each other. Small wrappers turn a call into a hex string or a comparable
 * result, so that the one-call, incremental and many-message forms can be compared directly.
 * Pieces drives the incremental form as Init, any number of Updates, then Final, with piece sizes
 * chosen to cross the 64-byte block edges. Random data comes from generators with fixed seeds.
 * Tests that need an outside tool or special processor instructions skip themselves when those are
 * absent.
 */
#include "Quorvane/Sys/Hash.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/HexText.h"
#include "support/Skips.h"
#include "support/TempDir.h"
#include "Hash/SHA1Blocks.h"

namespace Hash = Quorvane::Hash;
using QuorvaneTest::RunCommand;
using QuorvaneTest::TempDir;

namespace {

using QuorvaneTest::HexText;

std::string MD5Hex(const std::string& data) {
  uint8_t digest[Hash::kMD5DigestSize];
  Hash::MD5(digest, data.data(), data.size());
  return HexText(digest, sizeof digest);
}

std::string SHA1Hex(const std::string& data) {
  uint8_t digest[Hash::kSHA1DigestSize];
  Hash::SHA1(digest, data.data(), data.size());
  return HexText(digest, sizeof digest);
}

// Feeds the data through the incremental interface in the given piece sizes (cycled).
template <typename Context, typename Init, typename Update, typename Final, size_t N>
std::string Pieces(const std::string& data, const std::vector<size_t>& pieces, Init init, Update update, Final final) {
  Context context;
  init(&context);
  for (size_t at = 0, i = 0; at < data.size(); ++i) {
    // The last piece is cut to what remains. For 100 bytes and sizes {1, 63, 64, 65} the takes are
    // 1, 63 and 36. The list must not be empty, and at least one size must be above zero or the
    // loop would not advance; empty data reaches Final without an Update.
    const size_t take = std::min(pieces[i % pieces.size()], data.size() - at);
    update(&context, data.data() + at, take);
    at += take;
  }
  uint8_t digest[N];
  final(&context, digest);
  return HexText(digest, N);
}

std::string MD5Pieces(const std::string& data, const std::vector<size_t>& pieces) {
  // The digest size is the last template parameter and cannot be deduced, so all those before it
  // have to be spelled out too.
  return Pieces<Hash::MD5Context, decltype(&Hash::MD5Init), decltype(&Hash::MD5Update), decltype(&Hash::MD5Final),
                Hash::kMD5DigestSize>(data, pieces, Hash::MD5Init, Hash::MD5Update, Hash::MD5Final);
}

std::string SHA1Pieces(const std::string& data, const std::vector<size_t>& pieces) {
  return Pieces<Hash::SHA1Context, decltype(&Hash::SHA1Init), decltype(&Hash::SHA1Update), decltype(&Hash::SHA1Final),
                Hash::kSHA1DigestSize>(data, pieces, Hash::SHA1Init, Hash::SHA1Update, Hash::SHA1Final);
}

// The generator is taken by reference, so successive calls continue one sequence instead of
// repeating the same bytes.
std::string RandomBytes(std::mt19937& random, size_t size) {
  std::string data(size, '\0');
  for (char& c : data) c = static_cast<char>(random());
  return data;
}

std::vector<size_t> RandomPieces(std::mt19937& random) {
  std::vector<size_t> pieces(1 + random() % 6);
  // Sizes run from 1 to 200 or from 1 to 3, so some lists creep through a block while others jump
  // over several. Adding 1 rules out zero.
  for (size_t& p : pieces) p = 1 + random() % (random() % 2 ? 200 : 3);
  return pieces;
}

// "digest  name" lines from md5sum/sha1sum, or "digest *name" from openssl dgst -r.
std::map<std::string, std::string> ParseDigestLines(const std::string& output) {
  std::map<std::string, std::string> byName;
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    // The first space ends the digest. What follows still starts with the second space or the
    // asterisk, which is removed so that the output of all the tools yields the same keys.
    const size_t space = line.find(' ');
    if (space == std::string::npos) continue;
    std::string name = line.substr(space + 1);
    if (!name.empty() && (name[0] == '*' || name[0] == ' ')) name.erase(0, 1);
    byName[name] = line.substr(0, space);
  }
  return byName;
}

}  // namespace

TEST(Hash, PublishedDigests) {
  struct Case {
    std::string message;
    const char* md5;
    const char* sha1;
  };
  const Case cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"a", "0cc175b9c0f1b6a831c399e269772661", "86f7e437faa5a7fce15d1ddcb9eaeaea377667b8"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0", "c12252ceda8be8994d5fa0290a47231c1d16aae3"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b", "32d10c7b8cf96570ca04ce37f2a19d84240d3a89"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "8215ef0796a20bcaaae116d3876c664a",
       "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a", "50abf5706a150990a08b2c5ea40fa0e585554732"},
      {std::string(1000000, 'a'), "7707d6ae4e027c70eea2a935c2296f21", "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
  };
  for (const Case& c : cases) {
    // Cut to 40 characters so that a failure does not print the message of a million letters.
    SCOPED_TRACE(c.message.substr(0, 40));
    EXPECT_EQ(MD5Hex(c.message), c.md5);
    EXPECT_EQ(SHA1Hex(c.message), c.sha1);
    // 1 and 63 together fill a block exactly, 64 is a whole block and 65 runs one byte over. In
    // the reverse order, 65 leaves one byte buffered, 64 then straddles the edge, and 63 completes
    // the third block.
    EXPECT_EQ(MD5Pieces(c.message, {1, 63, 64, 65}), c.md5);
    EXPECT_EQ(SHA1Pieces(c.message, {65, 64, 63, 1}), c.sha1);
  }
}

TEST(Hash, PiecesOfAnySizeGiveTheOneCallDigest) {
  std::mt19937 random(1321);
  // 4099 is 64 whole blocks and 3 bytes, so there is always a tail for Final to pad. Pieces of 63
  // or 65 shift the buffer offset by one each time.
  const std::string data = RandomBytes(random, 4099);
  for (size_t piece : {size_t{1}, size_t{63}, size_t{64}, size_t{65}, size_t{4099}}) {
    SCOPED_TRACE(piece);
    EXPECT_EQ(MD5Pieces(data, {piece}), MD5Hex(data));
    EXPECT_EQ(SHA1Pieces(data, {piece}), SHA1Hex(data));
  }
  // An Update of no bytes must leave the bit count at zero and the first state word at MD5's
  // initial value.
  Hash::MD5Context context;
  Hash::MD5Init(&context);
  Hash::MD5Update(&context, data.data(), 0);
  EXPECT_EQ(context.bitCountLow, 0u);
  EXPECT_EQ(context.state[0], 0x67452301u);
}

// Random buffers fed in random pieces from random alignments, against three outside tools.
TEST(Hash, MatchesOutsideToolsOnRandomBuffers) {
  for (const char* tool : {"md5sum", "sha1sum", "openssl"}) {
    if (!QuorvaneTest::HaveTool(tool)) GTEST_SKIP() << tool << " missing";
  }
  std::mt19937 random(180);
  TempDir dir;
  // Padding needs one marker byte and eight length bytes. A message of 55 bytes therefore still
  // fits into one block (55 + 1 + 8 = 64), while 56 spills into a second; 119 and 120 are the same
  // edge one block later.
  std::vector<size_t> sizes = {0, 1, 55, 56, 57, 63, 64, 65, 119, 120, 127, 128, 129, 65536 + 7};
  for (int i = 0; i < 40; ++i) sizes.push_back(random() % (i < 30 ? 700 : 20000));

  std::map<std::string, std::string> md5, sha1;
  for (size_t i = 0; i < sizes.size(); ++i) {
    const std::string name = "buffer" + std::to_string(i);
    const std::string data = RandomBytes(random, sizes[i]);
    QuorvaneTest::WriteWholeFile(dir / name, data);
    // An odd start address as well: the transforms must not care about alignment.
    const std::string shifted = std::string(1 + random() % 7, 'x') + data;
    const std::string misaligned = shifted.substr(shifted.size() - data.size());
    md5[name] = MD5Pieces(misaligned, RandomPieces(random));
    sha1[name] = SHA1Pieces(data, RandomPieces(random));
  }

  // Changing into the folder makes the tools print bare names, which match the map keys. The order
  // in which the shell expands the pattern does not matter, because whole maps are compared.
  const std::string in = "cd '" + dir.Path() + "' && ";
  const std::string all = " buffer*";
  EXPECT_EQ(ParseDigestLines(RunCommand(in + "md5sum" + all)), md5);
  EXPECT_EQ(ParseDigestLines(RunCommand(in + "openssl dgst -md5 -r" + all)), md5);
  EXPECT_EQ(ParseDigestLines(RunCommand(in + "sha1sum" + all)), sha1);
  EXPECT_EQ(ParseDigestLines(RunCommand(in + "openssl dgst -sha1 -r" + all)), sha1);
}

TEST(Hash, SHA1InstructionsMatchThePortableTransform) {
  // Without this check, a processor lacking the instructions would be made to execute them and the
  // test program would crash.
  if (!Hash::Detail::HaveSHA1Instructions()) QV_SKIP_ON_THIS_MACHINE() << "no SHA instructions on this processor";
  std::mt19937 random(1801);
  for (size_t blocks : {1, 2, 3, 17, 256}) {
    const std::string data = RandomBytes(random, blocks * 64 + 1);
    // SHA-1's initial state. Both transforms update their state in place, so each needs its own
    // copy of the same start.
    uint32_t portable[5] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476, 0xc3d2e1f0};
    uint32_t instructions[5];
    std::memcpy(instructions, portable, sizeof portable);
    // From an odd address: the loads must be unaligned ones.
    const auto* bytes = reinterpret_cast<const uint8_t*>(data.data()) + 1;
    Hash::Detail::SHA1BlocksPortable(portable, bytes, blocks);
    Hash::Detail::SHA1BlocksInstructions(instructions, bytes, blocks);
    // Wrapped in vectors because two plain arrays would be compared by address instead of by
    // content.
    EXPECT_EQ(std::vector<uint32_t>(portable, portable + 5), std::vector<uint32_t>(instructions, instructions + 5))
        << blocks;
  }
}

namespace {

struct Lookup3Result {
  uint32_t primary;
  uint32_t secondary;
  bool operator==(const Lookup3Result&) const = default;
};

// Lets the test framework print a mismatch as two hex words. The longest text is 17 characters and
// a terminator, well within the buffer.
std::ostream& operator<<(std::ostream& out, const Lookup3Result& r) {
  char text[32];
  std::snprintf(text, sizeof text, "%08x %08x", r.primary, r.secondary);
  return out << text;
}

// The two words are seeds on entry and results on return. Taking them by value keeps the caller's
// seeds intact.
Lookup3Result Lookup3(const void* data, size_t length, uint32_t primary, uint32_t secondary) {
  Hash::Lookup3Hash2(data, length, &primary, &secondary);
  return {primary, secondary};
}

// The published algorithm transcribed, with its byte-at-a-time tail, as an outside reference.
const char* const kLookup3Python = R"(
import sys
M = 0xffffffff
def rot(x, k): return ((x << k) | (x >> (32 - k))) & M
def mix(a, b, c):
    a = (a - c) & M; a ^= rot(c, 4);  c = (c + b) & M
    b = (b - a) & M; b ^= rot(a, 6);  a = (a + c) & M
    c = (c - b) & M; c ^= rot(b, 8);  b = (b + a) & M
    a = (a - c) & M; a ^= rot(c, 16); c = (c + b) & M
    b = (b - a) & M; b ^= rot(a, 19); a = (a + c) & M
    c = (c - b) & M; c ^= rot(b, 4);  b = (b + a) & M
    return a, b, c
def final(a, b, c):
    c ^= b; c = (c - rot(b, 14)) & M
    a ^= c; a = (a - rot(c, 11)) & M
    b ^= a; b = (b - rot(a, 25)) & M
    c ^= b; c = (c - rot(b, 16)) & M
    a ^= c; a = (a - rot(c, 4)) & M
    b ^= a; b = (b - rot(a, 14)) & M
    c ^= b; c = (c - rot(b, 24)) & M
    return a, b, c
def hashlittle2(k, pc, pb):
    n = len(k)
    a = b = c = (0xdeadbeef + n + pc) & M
    c = (c + pb) & M
    i = 0
    while n > 12:
        a = (a + int.from_bytes(k[i:i+4], 'little')) & M
        b = (b + int.from_bytes(k[i+4:i+8], 'little')) & M
        c = (c + int.from_bytes(k[i+8:i+12], 'little')) & M
        a, b, c = mix(a, b, c)
        n -= 12; i += 12
    if n == 0:
        return c, b
    words = [a, b, c]
    for j in range(n):
        words[j // 4] = (words[j // 4] + (k[i + j] << (8 * (j % 4)))) & M
    a, b, c = final(*words)
    return c, b
for line in open(sys.argv[1]):
    pc, pb, data = line.split(' ')
    c, b = hashlittle2(bytes.fromhex(data.strip()), int(pc), int(pb))
    print('%08x %08x' % (c, b))
)";

}  // namespace

TEST(Hash, Lookup3PublishedValues) {
  const char* text = "Four score and seven years ago";
  struct Case {
    const char* data;
    uint32_t primarySeed, secondarySeed;
    Lookup3Result expected;
  };
  // The empty rows can be worked out by hand, as no mixing takes place. Both words start at
  // 0xdeadbeef plus length plus first seed, and the primary adds the second seed: 0xdeadbeef twice
  // is 0x1bd5b7dde, which wraps to 0xbd5b7dde, while the secondary stays 0xdeadbeef.
  const Case cases[] = {
      {"", 0, 0, {0xdeadbeef, 0xdeadbeef}},
      {"", 0, 0xdeadbeef, {0xbd5b7dde, 0xdeadbeef}},
      {"", 0xdeadbeef, 0xdeadbeef, {0x9c093ccd, 0xbd5b7dde}},
      {text, 0, 0, {0x17770551, 0xce7226e6}},
      {text, 0, 1, {0xe3607cae, 0xbd371de4}},
      {text, 1, 0, {0xcd628161, 0x6cbea4b3}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Lookup3(c.data, std::strlen(c.data), c.primarySeed, c.secondarySeed), c.expected)
        << '"' << c.data << "\" " << c.primarySeed << ' ' << c.secondarySeed;
  }
}

TEST(Hash, Lookup3IgnoresAlignment) {
  alignas(8) char aligned[64];
  // One byte longer than its twin, so the same 64 bytes fit at offset 1.
  alignas(8) char shifted[65];
  for (int i = 0; i < 64; ++i) aligned[i] = static_cast<char>(i * 37 + 11);
  std::memcpy(shifted + 1, aligned, sizeof aligned);
  for (size_t length = 0; length <= 64; ++length) {
    EXPECT_EQ(Lookup3(aligned, length, 2, 1), Lookup3(shifted + 1, length, 2, 1)) << length;
  }
}

TEST(Hash, Lookup3MatchesTheReferenceOnRandomBuffers) {
  if (!QuorvaneTest::HaveTool("python3")) GTEST_SKIP() << "python3 missing";
  std::mt19937 random(3);
  TempDir dir;
  std::ostringstream input;
  std::vector<Lookup3Result> ours;
  for (size_t length = 0; length < 80; ++length) {
    // The last round uses 1000 bytes instead of 79, to run the 12-byte mixing loop many times.
    const std::string data = RandomBytes(random, length == 79 ? 1000 : length);
    // Every third length uses the fixed seeds 2 and 1; the others draw theirs from the generator.
    const uint32_t seeds[2] = {length % 3 == 0 ? 2u : static_cast<uint32_t>(random()),
                               length % 3 == 0 ? 1u : static_cast<uint32_t>(random())};
    // Both separating spaces are written even when there is no data, since the script expects
    // exactly three fields on a line.
    input << seeds[0] << ' ' << seeds[1] << ' ' << HexText(reinterpret_cast<const uint8_t*>(data.data()), data.size())
          << '\n';
    ours.push_back(Lookup3(data.data(), data.size(), seeds[0], seeds[1]));
  }
  QuorvaneTest::WriteWholeFile(dir / "lookup3.py", kLookup3Python);
  QuorvaneTest::WriteWholeFile(dir / "input", input.str());
  std::istringstream lines(RunCommand("python3 '" + dir / "lookup3.py" + "' '" + dir / "input" + "'"));
  for (size_t i = 0; i < ours.size(); ++i) {
    Lookup3Result theirs{};
    lines >> std::hex >> theirs.primary >> theirs.secondary;
    // Ends the test if the script failed or printed too little; otherwise the remaining cases
    // would be compared with zeros.
    ASSERT_TRUE(lines) << "reference output ended at " << i;
    EXPECT_EQ(ours[i], theirs) << "case " << i;
  }
}

TEST(Hash, FNV1a) {
  struct Case {
    const char* text;
    uint32_t expected;
  };
  // A null pointer must hash like an empty string: both give back the FNV offset basis,
  // 0x811C9DC5, untouched.
  const Case cases[] = {
      {nullptr, 0x811C9DC5}, {"", 0x811C9DC5}, {"a", 0xe40c292c}, {"foobar", 0xbf9cf968},
      {"\xff\x80", 0xee1eea4a},  // bytes above 0x7F count as unsigned
  };
  for (const Case& c : cases) EXPECT_EQ(Hash::FNV1a(c.text), c.expected) << (c.text ? c.text : "(null)");
  EXPECT_NE(Hash::FNV1a("Foobar"), Hash::FNV1a("foobar"));
}

// Every length around the block and padding edges, counts around the lane groups, messages at odd
// addresses: each digest is the one-call digest of its own message.
TEST(Hash, MD5ManyGivesEachMessagesDigest) {
  std::mt19937 random(17);
  std::string pool(40 * 300 + 1, '\0');
  for (char& c : pool) c = static_cast<char>(random());
  for (size_t length : {0, 1, 3, 55, 56, 63, 64, 65, 119, 120, 128, 200, 299}) {
    for (size_t count : {1, 2, 9, 15, 16, 17, 18, 33, 40}) {
      std::vector<const void*> data(count);
      // The remainder keeps each message inside the pool: the largest offset is 1 + (12000 -
      // length - 1), so the end is at most 12000 of 12001 bytes. Messages may overlap, which does
      // no harm as they are only read.
      for (size_t i = 0; i < count; ++i) data[i] = pool.data() + 1 + (i * 7919) % (pool.size() - 1 - length);
      std::vector<uint8_t> digests(count * Hash::kMD5DigestSize);
      // Views the flat vector as rows of one digest each, the shape MD5Many takes, because count
      // is not a compile-time constant.
      auto* rows = reinterpret_cast<uint8_t(*)[Hash::kMD5DigestSize]>(digests.data());
      Hash::MD5Many(rows, data.data(), length, count);
      // Comparing row by row would expose digests that are right but stored under another
      // message's index.
      for (size_t i = 0; i < count; ++i) {
        const std::string message(static_cast<const char*>(data[i]), length);
        EXPECT_EQ(HexText(rows[i], Hash::kMD5DigestSize), MD5Hex(message)) << "length " << length << ", message " << i;
      }
    }
  }
  // A published digest in every lane.
  const std::string abc = "abc";
  // The same pointer sixteen times: inputs may be shared between messages.
  std::vector<const void*> same(16, abc.data());
  uint8_t digests[16][Hash::kMD5DigestSize];
  Hash::MD5Many(digests, same.data(), abc.size(), same.size());
  for (const auto& digest : digests) EXPECT_EQ(HexText(digest, sizeof digest), "900150983cd24fb0d6963f7d28e17f72");
}
