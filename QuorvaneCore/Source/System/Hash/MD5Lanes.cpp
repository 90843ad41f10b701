// MD5 of many messages of one length side by side, one message in each 32-bit lane of the
// processor's 512-bit vectors, compiled for those instructions function by function so that the
// rest of the library keeps running on processors without them. MD5 is one long dependency chain
// per message; sixteen chains at once keep the processor busy where one leaves it waiting.
#include <cpuid.h>
// The compiler's own vector intrinsics start some results from deliberately undefined registers,
// which its uninitialised-use check reports inside every caller.
#pragma GCC diagnostic ignored "-Wuninitialized"
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>

#include <cstring>

#include "Quorvane/Sys/ByteOrder.h"
#include "Quorvane/Sys/Hash.h"
#include "Hash/MD5Lanes.h"

#define QV_LANES_TARGET __attribute__((target("avx512f")))

namespace Quorvane::Hash::Detail {

namespace {

constexpr size_t kBlock = 64;

// a = b + ((a + f(b, c, d) + x + t) <<< s), f given as the truth table of the ternary logic.
#define QV_MD5_LANE_STEP(f, a, b, c, d, x, t, s)                                                        \
  a = _mm512_add_epi32(                                                                                \
      b, _mm512_rol_epi32(                                                                             \
             _mm512_add_epi32(_mm512_add_epi32(a, _mm512_ternarylogic_epi32(b, c, d, f)),              \
                              _mm512_add_epi32(x, _mm512_set1_epi32(static_cast<int>(t)))),            \
             s));

// The 64 steps of a block, each a = b + ((a + f(b, c, d) + x + t) <<< s) with f given as the truth
// table of the ternary logic, for STEP to spell out on vectors of either width.
#define QV_MD5_ROUNDS(STEP) \
  STEP(0xCA, a, b, c, d, x[0], 0xd76aa478, 7) \
  STEP(0xCA, d, a, b, c, x[1], 0xe8c7b756, 12) \
  STEP(0xCA, c, d, a, b, x[2], 0x242070db, 17) \
  STEP(0xCA, b, c, d, a, x[3], 0xc1bdceee, 22) \
  STEP(0xCA, a, b, c, d, x[4], 0xf57c0faf, 7) \
  STEP(0xCA, d, a, b, c, x[5], 0x4787c62a, 12) \
  STEP(0xCA, c, d, a, b, x[6], 0xa8304613, 17) \
  STEP(0xCA, b, c, d, a, x[7], 0xfd469501, 22) \
  STEP(0xCA, a, b, c, d, x[8], 0x698098d8, 7) \
  STEP(0xCA, d, a, b, c, x[9], 0x8b44f7af, 12) \
  STEP(0xCA, c, d, a, b, x[10], 0xffff5bb1, 17) \
  STEP(0xCA, b, c, d, a, x[11], 0x895cd7be, 22) \
  STEP(0xCA, a, b, c, d, x[12], 0x6b901122, 7) \
  STEP(0xCA, d, a, b, c, x[13], 0xfd987193, 12) \
  STEP(0xCA, c, d, a, b, x[14], 0xa679438e, 17) \
  STEP(0xCA, b, c, d, a, x[15], 0x49b40821, 22) \
  STEP(0xE4, a, b, c, d, x[1], 0xf61e2562, 5) \
  STEP(0xE4, d, a, b, c, x[6], 0xc040b340, 9) \
  STEP(0xE4, c, d, a, b, x[11], 0x265e5a51, 14) \
  STEP(0xE4, b, c, d, a, x[0], 0xe9b6c7aa, 20) \
  STEP(0xE4, a, b, c, d, x[5], 0xd62f105d, 5) \
  STEP(0xE4, d, a, b, c, x[10], 0x02441453, 9) \
  STEP(0xE4, c, d, a, b, x[15], 0xd8a1e681, 14) \
  STEP(0xE4, b, c, d, a, x[4], 0xe7d3fbc8, 20) \
  STEP(0xE4, a, b, c, d, x[9], 0x21e1cde6, 5) \
  STEP(0xE4, d, a, b, c, x[14], 0xc33707d6, 9) \
  STEP(0xE4, c, d, a, b, x[3], 0xf4d50d87, 14) \
  STEP(0xE4, b, c, d, a, x[8], 0x455a14ed, 20) \
  STEP(0xE4, a, b, c, d, x[13], 0xa9e3e905, 5) \
  STEP(0xE4, d, a, b, c, x[2], 0xfcefa3f8, 9) \
  STEP(0xE4, c, d, a, b, x[7], 0x676f02d9, 14) \
  STEP(0xE4, b, c, d, a, x[12], 0x8d2a4c8a, 20) \
  STEP(0x96, a, b, c, d, x[5], 0xfffa3942, 4) \
  STEP(0x96, d, a, b, c, x[8], 0x8771f681, 11) \
  STEP(0x96, c, d, a, b, x[11], 0x6d9d6122, 16) \
  STEP(0x96, b, c, d, a, x[14], 0xfde5380c, 23) \
  STEP(0x96, a, b, c, d, x[1], 0xa4beea44, 4) \
  STEP(0x96, d, a, b, c, x[4], 0x4bdecfa9, 11) \
  STEP(0x96, c, d, a, b, x[7], 0xf6bb4b60, 16) \
  STEP(0x96, b, c, d, a, x[10], 0xbebfbc70, 23) \
  STEP(0x96, a, b, c, d, x[13], 0x289b7ec6, 4) \
  STEP(0x96, d, a, b, c, x[0], 0xeaa127fa, 11) \
  STEP(0x96, c, d, a, b, x[3], 0xd4ef3085, 16) \
  STEP(0x96, b, c, d, a, x[6], 0x04881d05, 23) \
  STEP(0x96, a, b, c, d, x[9], 0xd9d4d039, 4) \
  STEP(0x96, d, a, b, c, x[12], 0xe6db99e5, 11) \
  STEP(0x96, c, d, a, b, x[15], 0x1fa27cf8, 16) \
  STEP(0x96, b, c, d, a, x[2], 0xc4ac5665, 23) \
  STEP(0x39, a, b, c, d, x[0], 0xf4292244, 6) \
  STEP(0x39, d, a, b, c, x[7], 0x432aff97, 10) \
  STEP(0x39, c, d, a, b, x[14], 0xab9423a7, 15) \
  STEP(0x39, b, c, d, a, x[5], 0xfc93a039, 21) \
  STEP(0x39, a, b, c, d, x[12], 0x655b59c3, 6) \
  STEP(0x39, d, a, b, c, x[3], 0x8f0ccc92, 10) \
  STEP(0x39, c, d, a, b, x[10], 0xffeff47d, 15) \
  STEP(0x39, b, c, d, a, x[1], 0x85845dd1, 21) \
  STEP(0x39, a, b, c, d, x[8], 0x6fa87e4f, 6) \
  STEP(0x39, d, a, b, c, x[15], 0xfe2ce6e0, 10) \
  STEP(0x39, c, d, a, b, x[6], 0xa3014314, 15) \
  STEP(0x39, b, c, d, a, x[13], 0x4e0811a1, 21) \
  STEP(0x39, a, b, c, d, x[4], 0xf7537e82, 6) \
  STEP(0x39, d, a, b, c, x[11], 0xbd3af235, 10) \
  STEP(0x39, c, d, a, b, x[2], 0x2ad7d2bb, 15) \
  STEP(0x39, b, c, d, a, x[9], 0xeb86d391, 21)

// The sixteen lanes' blocks, one row each, turned into x[i] = word i of every lane: a 16 by 16
// transpose of 32-bit words in four rounds of shuffles, far cheaper than gathering each word.
QV_LANES_TARGET void LoadWords(__m512i x[16], const uint8_t* const blocks[kMD5Lanes]) {
  __m512i rows[16];
  for (int lane = 0; lane < 16; ++lane) rows[lane] = _mm512_loadu_si512(blocks[lane]);
  // Within every 128-bit quarter q: pairs, then fours of lanes side by side, so that
  // quads[4 * g + m] holds in quarter q word 4q + m of lanes 4g .. 4g + 3.
  __m512i quads[16];
  for (int g = 0; g < 4; ++g) {
    const __m512i* row = rows + 4 * g;
    const __m512i low01 = _mm512_unpacklo_epi32(row[0], row[1]);
    const __m512i high01 = _mm512_unpackhi_epi32(row[0], row[1]);
    const __m512i low23 = _mm512_unpacklo_epi32(row[2], row[3]);
    const __m512i high23 = _mm512_unpackhi_epi32(row[2], row[3]);
    quads[4 * g + 0] = _mm512_unpacklo_epi64(low01, low23);
    quads[4 * g + 1] = _mm512_unpackhi_epi64(low01, low23);
    quads[4 * g + 2] = _mm512_unpacklo_epi64(high01, high23);
    quads[4 * g + 3] = _mm512_unpackhi_epi64(high01, high23);
  }
  // Then the quarters themselves transposed, four by four.
  for (int m = 0; m < 4; ++m) {
    const __m512i even01 = _mm512_shuffle_i32x4(quads[m], quads[4 + m], _MM_SHUFFLE(2, 0, 2, 0));
    const __m512i odd01 = _mm512_shuffle_i32x4(quads[m], quads[4 + m], _MM_SHUFFLE(3, 1, 3, 1));
    const __m512i even23 = _mm512_shuffle_i32x4(quads[8 + m], quads[12 + m], _MM_SHUFFLE(2, 0, 2, 0));
    const __m512i odd23 = _mm512_shuffle_i32x4(quads[8 + m], quads[12 + m], _MM_SHUFFLE(3, 1, 3, 1));
    x[m] = _mm512_shuffle_i32x4(even01, even23, _MM_SHUFFLE(2, 0, 2, 0));
    x[8 + m] = _mm512_shuffle_i32x4(even01, even23, _MM_SHUFFLE(3, 1, 3, 1));
    x[4 + m] = _mm512_shuffle_i32x4(odd01, odd23, _MM_SHUFFLE(2, 0, 2, 0));
    x[12 + m] = _mm512_shuffle_i32x4(odd01, odd23, _MM_SHUFFLE(3, 1, 3, 1));
  }
}

// One 64-byte block of each lane's message; blocks[lane] points at it.
QV_LANES_TARGET void LaneBlock(__m512i state[4], const uint8_t* const blocks[kMD5Lanes]) {
  __m512i x[16];
  LoadWords(x, blocks);
  __m512i a = state[0], b = state[1], c = state[2], d = state[3];
  QV_MD5_ROUNDS(QV_MD5_LANE_STEP)
  state[0] = _mm512_add_epi32(state[0], a);
  state[1] = _mm512_add_epi32(state[1], b);
  state[2] = _mm512_add_epi32(state[2], c);
  state[3] = _mm512_add_epi32(state[3], d);
}

// Two groups of lanes at once: one group's steps are a single chain of dependent instructions,
// which leaves the vector units half idle; the second group's run in the gaps. Its words are
// x[16 ..], its state a2 .. d2.
#define QV_MD5_PAIR_STEP(f, a, b, c, d, x, t, s) \
  QV_MD5_LANE_STEP(f, a, b, c, d, x, t, s)       \
  QV_MD5_LANE_STEP(f, a##2, b##2, c##2, d##2, (&x)[16], t, s)

QV_LANES_TARGET void LaneBlockPair(__m512i state[8], const uint8_t* const blocks[2 * kMD5Lanes]) {
  __m512i x[32];
  LoadWords(x, blocks);
  LoadWords(x + 16, blocks + kMD5Lanes);
  __m512i a = state[0], b = state[1], c = state[2], d = state[3];
  __m512i a2 = state[4], b2 = state[5], c2 = state[6], d2 = state[7];
  QV_MD5_ROUNDS(QV_MD5_PAIR_STEP)
  const __m512i ends[8] = {a, b, c, d, a2, b2, c2, d2};
  for (int i = 0; i < 8; ++i) state[i] = _mm512_add_epi32(state[i], ends[i]);
}

#undef QV_MD5_LANE_STEP
#undef QV_MD5_PAIR_STEP
#undef QV_MD5_ROUNDS

// The padding blocks of every lane: the last bytes, 0x80, zeros and the length in bits, in one
// block or two; blocks[lane] is moved to them. The count of blocks is returned.
size_t PadLanes(const uint8_t* blocks[], size_t lanes, size_t length, uint8_t (*tails)[2 * kBlock]) {
  const size_t rest = length % kBlock;
  const size_t tailBlocks = rest < kBlock - 8 ? 1 : 2;
  const uint64_t bits = static_cast<uint64_t>(length) << 3;
  for (size_t lane = 0; lane < lanes; ++lane) {
    uint8_t* tail = tails[lane];
    std::memset(tail, 0, 2 * kBlock);
    if (rest != 0) std::memcpy(tail, blocks[lane], rest);
    tail[rest] = 0x80;
    Bytes::StoreLE32(tail + tailBlocks * kBlock - 8, static_cast<uint32_t>(bits));
    Bytes::StoreLE32(tail + tailBlocks * kBlock - 4, static_cast<uint32_t>(bits >> 32));
    blocks[lane] = tail;
  }
  return tailBlocks;
}

void StoreDigests(uint8_t (*digests)[kMD5DigestSize], const uint32_t* words, size_t lanes) {
  for (size_t lane = 0; lane < lanes; ++lane) {
    for (size_t i = 0; i < 4; ++i) Bytes::StoreLE32(digests[lane] + 4 * i, words[i * lanes + lane]);
  }
}

}  // namespace

bool HaveMD5Lanes() {
  static const bool have = [] {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid_max(0, nullptr) < 7) return false;
    __cpuid_count(1, 0, eax, ebx, ecx, edx);
    const bool osSaves = (ecx & bit_OSXSAVE) != 0;
    if (!osSaves) return false;
    // The operating system must save the vector registers the instructions use.
    unsigned saved = 0, savedHigh = 0;
    __asm__("xgetbv" : "=a"(saved), "=d"(savedHigh) : "c"(0));
    if ((saved & 0xe6) != 0xe6) return false;
    __cpuid_count(7, 0, eax, ebx, ecx, edx);
    return (ebx & bit_AVX512F) != 0;
  }();
  return have;
}

QV_LANES_TARGET void MD5LaneGroup(uint8_t (*digests)[kMD5DigestSize], const void* const* data, size_t length) {
  __m512i state[4] = {_mm512_set1_epi32(0x67452301), _mm512_set1_epi32(static_cast<int>(0xefcdab89)),
                      _mm512_set1_epi32(static_cast<int>(0x98badcfe)), _mm512_set1_epi32(0x10325476)};
  const uint8_t* blocks[kMD5Lanes];
  for (size_t lane = 0; lane < kMD5Lanes; ++lane) blocks[lane] = static_cast<const uint8_t*>(data[lane]);
  const size_t whole = length / kBlock;
  for (size_t n = 0; n < whole; ++n) {
    LaneBlock(state, blocks);
    for (auto& block : blocks) block += kBlock;
  }
  alignas(64) uint8_t tails[kMD5Lanes][2 * kBlock];
  const size_t tailBlocks = PadLanes(blocks, kMD5Lanes, length, tails);
  for (size_t n = 0; n < tailBlocks; ++n) {
    LaneBlock(state, blocks);
    for (auto& block : blocks) block += kBlock;
  }
  alignas(64) uint32_t words[4][kMD5Lanes];
  for (int i = 0; i < 4; ++i) _mm512_store_si512(words[i], state[i]);
  StoreDigests(digests, words[0], kMD5Lanes);
}

QV_LANES_TARGET void MD5LaneGroupPair(uint8_t (*digests)[kMD5DigestSize], const void* const* data, size_t length) {
  __m512i state[8];
  const int initial[4] = {0x67452301, static_cast<int>(0xefcdab89), static_cast<int>(0x98badcfe), 0x10325476};
  for (int i = 0; i < 8; ++i) state[i] = _mm512_set1_epi32(initial[i % 4]);
  const uint8_t* blocks[2 * kMD5Lanes];
  for (size_t lane = 0; lane < 2 * kMD5Lanes; ++lane) blocks[lane] = static_cast<const uint8_t*>(data[lane]);
  const size_t whole = length / kBlock;
  for (size_t n = 0; n < whole; ++n) {
    LaneBlockPair(state, blocks);
    for (auto& block : blocks) block += kBlock;
  }
  alignas(64) uint8_t tails[2 * kMD5Lanes][2 * kBlock];
  const size_t tailBlocks = PadLanes(blocks, 2 * kMD5Lanes, length, tails);
  for (size_t n = 0; n < tailBlocks; ++n) {
    LaneBlockPair(state, blocks);
    for (auto& block : blocks) block += kBlock;
  }
  alignas(64) uint32_t words[2][4][kMD5Lanes];
  for (int i = 0; i < 8; ++i) _mm512_store_si512(words[i / 4][i % 4], state[i]);
  StoreDigests(digests, words[0][0], kMD5Lanes);
  StoreDigests(digests + kMD5Lanes, words[1][0], kMD5Lanes);
}

}  // namespace Quorvane::Hash::Detail
