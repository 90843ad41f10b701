// SHA-1 on the processor's SHA extensions, compiled for them function by function so that the
// rest of the library keeps running on processors without them.
#include <cpuid.h>
#include <immintrin.h>

#include <utility>

#include "Hash/BlockHash.h"
#include "Hash/SHA1Blocks.h"

#define QV_SHA_TARGET __attribute__((target("sha,ssse3,sse4.1")))

namespace Quorvane::Hash::Detail {

namespace {

struct Lanes {
  __m128i abcd;
  __m128i abcdBefore;  // abcd as it entered the previous group of four rounds
  __m128i e;
  __m128i w[4];  // the message words of the last four groups, a ring
};

// One group of four rounds. The words of group g >= 4 come from those of the four groups before.
template <int Group>
QV_SHA_TARGET inline void FourRounds(Lanes& lanes) {
  __m128i& w = lanes.w[Group & 3];
  if constexpr (Group >= 4) {
    w = _mm_sha1msg2_epu32(_mm_xor_si128(_mm_sha1msg1_epu32(w, lanes.w[(Group + 1) & 3]), lanes.w[(Group + 2) & 3]),
                           lanes.w[(Group + 3) & 3]);
  }
  const __m128i e = Group == 0 ? _mm_add_epi32(lanes.e, w) : _mm_sha1nexte_epu32(lanes.abcdBefore, w);
  lanes.abcdBefore = lanes.abcd;
  lanes.abcd = _mm_sha1rnds4_epu32(lanes.abcd, e, Group / 5);
}

template <int... Groups>
QV_SHA_TARGET inline void EightyRounds(Lanes& lanes, std::integer_sequence<int, Groups...>) {
  (FourRounds<Groups>(lanes), ...);
}

}  // namespace

bool HaveSHA1Instructions() {
  static const bool have = [] {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
    const bool ssse3 = (c & bit_SSSE3) != 0;
    const bool sse41 = (c & bit_SSE4_1) != 0;
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
    return ssse3 && sse41 && (b & bit_SHA) != 0;
  }();
  return have;
}

QV_SHA_TARGET void SHA1BlocksInstructions(uint32_t* state, const uint8_t* blocks, size_t count) {
  // Big-endian words, and the first word in the highest lane.
  const __m128i reverse = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
  Lanes lanes;
  lanes.abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0x1B);
  lanes.e = _mm_set_epi32(static_cast<int>(state[4]), 0, 0, 0);
  lanes.abcdBefore = lanes.abcd;

  for (; count != 0; --count, blocks += kBlockSize) {
    const __m128i abcdSaved = lanes.abcd;
    const __m128i eSaved = lanes.e;
    for (int i = 0; i < 4; ++i) {
      lanes.w[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks + 16 * i)), reverse);
    }
    EightyRounds(lanes, std::make_integer_sequence<int, 20>());
    lanes.e = _mm_sha1nexte_epu32(lanes.abcdBefore, eSaved);
    lanes.abcd = _mm_add_epi32(lanes.abcd, abcdSaved);
  }

  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_shuffle_epi32(lanes.abcd, 0x1B));
  state[4] = static_cast<uint32_t>(_mm_extract_epi32(lanes.e, 3));
}

}  // namespace Quorvane::Hash::Detail
