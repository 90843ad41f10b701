/*
 * Computes MD5 digests, either as a stream or for many messages of one length together. A context
 * holds the running state and a bit count: it has to be initialised, then fed any number of times,
 * then finalised, which writes the digest and zeroes it. The scalar transform does no buffering or
 * padding itself but is passed as a callback to shared helpers that do. The batch function prefers
 * the vector lanes and sends what they do not take through the one-shot function, so both routes
 * must agree bit for bit.
 */
#include <algorithm>
#include <cstring>

#include "Quorvane/Sys/ByteOrder.h"
#include "Quorvane/Sys/Hash.h"
#include "Hash/BlockHash.h"
#include "Hash/MD5Lanes.h"

namespace Quorvane::Hash {

namespace {

// Fewer messages than this left after the whole lane groups go one by one.
constexpr size_t kMinLaneTail = 2;

// s has to stay within 1 to 31, since a shift by 32 is undefined for s = 0. For example,
// 0x80000001 rotated by 4 gives 0x10 | 0x8 = 0x18.
inline uint32_t RotateLeft(uint32_t x, int s) { return (x << s) | (x >> (32 - s)); }

// MD5 is one long dependency chain through b, the value just computed: the round functions are
// written so that whatever does not depend on b is ready before it, and the word and constant
// are added to a first.
#define QV_MD5_F(b, c, d) ((d) ^ ((b) & ((c) ^ (d))))
#define QV_MD5_H(b, c, d) ((b) ^ ((c) ^ (d)))
// The complement falls on d alone, so ~d can be formed before b is known.
#define QV_MD5_I(b, c, d) ((c) ^ ((b) | ~(d)))

// Expands to several statements and names a repeatedly, so it needs plain variables as arguments
// and cannot be the body of an unbraced if or loop.
#define QV_MD5_STEP(f, a, b, c, d, x, t, s) \
  a += (x) + (t);                           \
  a += f(b, c, d);                          \
  a = RotateLeft(a, s) + (b)

// G = (b & d) | (c & ~d): the two halves never share a bit, so they can be added separately and
// the part that does not depend on b enters first.
#define QV_MD5_STEP_G(a, b, c, d, x, t, s) \
  a += (x) + (t) + ((c) & ~(d));           \
  a += (b) & (d);                          \
  a = RotateLeft(a, s) + (b)

// Reads count whole blocks of sixteen words and folds them into state; a count of zero leaves
// state as it was.
void MD5Blocks(uint32_t* state, const uint8_t* data, size_t count) {
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  for (; count != 0; --count, data += Detail::kBlockSize) {
    uint32_t x[16];
    for (int i = 0; i < 16; ++i) x[i] = Bytes::LoadLE32(data + 4 * i);
    // The state as it entered this block is kept for the addition after the last step.
    const uint32_t aa = a, bb = b, cc = c, dd = d;

    // Each step overwrites one variable, and the arguments rotate by one place instead of the
    // values being moved; after four steps the names are back in position. This round takes the
    // words in order.
    QV_MD5_STEP(QV_MD5_F, a, b, c, d, x[0], 0xd76aa478, 7);
    QV_MD5_STEP(QV_MD5_F, d, a, b, c, x[1], 0xe8c7b756, 12);
    QV_MD5_STEP(QV_MD5_F, c, d, a, b, x[2], 0x242070db, 17);
    QV_MD5_STEP(QV_MD5_F, b, c, d, a, x[3], 0xc1bdceee, 22);
    QV_MD5_STEP(QV_MD5_F, a, b, c, d, x[4], 0xf57c0faf, 7);
    QV_MD5_STEP(QV_MD5_F, d, a, b, c, x[5], 0x4787c62a, 12);
    QV_MD5_STEP(QV_MD5_F, c, d, a, b, x[6], 0xa8304613, 17);
    QV_MD5_STEP(QV_MD5_F, b, c, d, a, x[7], 0xfd469501, 22);
    QV_MD5_STEP(QV_MD5_F, a, b, c, d, x[8], 0x698098d8, 7);
    QV_MD5_STEP(QV_MD5_F, d, a, b, c, x[9], 0x8b44f7af, 12);
    QV_MD5_STEP(QV_MD5_F, c, d, a, b, x[10], 0xffff5bb1, 17);
    QV_MD5_STEP(QV_MD5_F, b, c, d, a, x[11], 0x895cd7be, 22);
    QV_MD5_STEP(QV_MD5_F, a, b, c, d, x[12], 0x6b901122, 7);
    QV_MD5_STEP(QV_MD5_F, d, a, b, c, x[13], 0xfd987193, 12);
    QV_MD5_STEP(QV_MD5_F, c, d, a, b, x[14], 0xa679438e, 17);
    QV_MD5_STEP(QV_MD5_F, b, c, d, a, x[15], 0x49b40821, 22);

    // Step i of this round takes word (5i + 1) mod 16: 1, 6, 11, then 16 mod 16 = 0.
    QV_MD5_STEP_G(a, b, c, d, x[1], 0xf61e2562, 5);
    QV_MD5_STEP_G(d, a, b, c, x[6], 0xc040b340, 9);
    QV_MD5_STEP_G(c, d, a, b, x[11], 0x265e5a51, 14);
    QV_MD5_STEP_G(b, c, d, a, x[0], 0xe9b6c7aa, 20);
    QV_MD5_STEP_G(a, b, c, d, x[5], 0xd62f105d, 5);
    QV_MD5_STEP_G(d, a, b, c, x[10], 0x02441453, 9);
    QV_MD5_STEP_G(c, d, a, b, x[15], 0xd8a1e681, 14);
    QV_MD5_STEP_G(b, c, d, a, x[4], 0xe7d3fbc8, 20);
    QV_MD5_STEP_G(a, b, c, d, x[9], 0x21e1cde6, 5);
    QV_MD5_STEP_G(d, a, b, c, x[14], 0xc33707d6, 9);
    QV_MD5_STEP_G(c, d, a, b, x[3], 0xf4d50d87, 14);
    QV_MD5_STEP_G(b, c, d, a, x[8], 0x455a14ed, 20);
    QV_MD5_STEP_G(a, b, c, d, x[13], 0xa9e3e905, 5);
    QV_MD5_STEP_G(d, a, b, c, x[2], 0xfcefa3f8, 9);
    QV_MD5_STEP_G(c, d, a, b, x[7], 0x676f02d9, 14);
    QV_MD5_STEP_G(b, c, d, a, x[12], 0x8d2a4c8a, 20);

    // Here step i takes word (3i + 5) mod 16: 5, 8, 11, 14, then 17 mod 16 = 1.
    QV_MD5_STEP(QV_MD5_H, a, b, c, d, x[5], 0xfffa3942, 4);
    QV_MD5_STEP(QV_MD5_H, d, a, b, c, x[8], 0x8771f681, 11);
    QV_MD5_STEP(QV_MD5_H, c, d, a, b, x[11], 0x6d9d6122, 16);
    QV_MD5_STEP(QV_MD5_H, b, c, d, a, x[14], 0xfde5380c, 23);
    QV_MD5_STEP(QV_MD5_H, a, b, c, d, x[1], 0xa4beea44, 4);
    QV_MD5_STEP(QV_MD5_H, d, a, b, c, x[4], 0x4bdecfa9, 11);
    QV_MD5_STEP(QV_MD5_H, c, d, a, b, x[7], 0xf6bb4b60, 16);
    QV_MD5_STEP(QV_MD5_H, b, c, d, a, x[10], 0xbebfbc70, 23);
    QV_MD5_STEP(QV_MD5_H, a, b, c, d, x[13], 0x289b7ec6, 4);
    QV_MD5_STEP(QV_MD5_H, d, a, b, c, x[0], 0xeaa127fa, 11);
    QV_MD5_STEP(QV_MD5_H, c, d, a, b, x[3], 0xd4ef3085, 16);
    QV_MD5_STEP(QV_MD5_H, b, c, d, a, x[6], 0x04881d05, 23);
    QV_MD5_STEP(QV_MD5_H, a, b, c, d, x[9], 0xd9d4d039, 4);
    QV_MD5_STEP(QV_MD5_H, d, a, b, c, x[12], 0xe6db99e5, 11);
    QV_MD5_STEP(QV_MD5_H, c, d, a, b, x[15], 0x1fa27cf8, 16);
    QV_MD5_STEP(QV_MD5_H, b, c, d, a, x[2], 0xc4ac5665, 23);

    // Here step i takes word 7i mod 16: 0, 7, 14, then 21 mod 16 = 5.
    QV_MD5_STEP(QV_MD5_I, a, b, c, d, x[0], 0xf4292244, 6);
    QV_MD5_STEP(QV_MD5_I, d, a, b, c, x[7], 0x432aff97, 10);
    QV_MD5_STEP(QV_MD5_I, c, d, a, b, x[14], 0xab9423a7, 15);
    QV_MD5_STEP(QV_MD5_I, b, c, d, a, x[5], 0xfc93a039, 21);
    QV_MD5_STEP(QV_MD5_I, a, b, c, d, x[12], 0x655b59c3, 6);
    QV_MD5_STEP(QV_MD5_I, d, a, b, c, x[3], 0x8f0ccc92, 10);
    QV_MD5_STEP(QV_MD5_I, c, d, a, b, x[10], 0xffeff47d, 15);
    QV_MD5_STEP(QV_MD5_I, b, c, d, a, x[1], 0x85845dd1, 21);
    QV_MD5_STEP(QV_MD5_I, a, b, c, d, x[8], 0x6fa87e4f, 6);
    QV_MD5_STEP(QV_MD5_I, d, a, b, c, x[15], 0xfe2ce6e0, 10);
    QV_MD5_STEP(QV_MD5_I, c, d, a, b, x[6], 0xa3014314, 15);
    QV_MD5_STEP(QV_MD5_I, b, c, d, a, x[13], 0x4e0811a1, 21);
    QV_MD5_STEP(QV_MD5_I, a, b, c, d, x[4], 0xf7537e82, 6);
    QV_MD5_STEP(QV_MD5_I, d, a, b, c, x[11], 0xbd3af235, 10);
    QV_MD5_STEP(QV_MD5_I, c, d, a, b, x[2], 0x2ad7d2bb, 15);
    QV_MD5_STEP(QV_MD5_I, b, c, d, a, x[9], 0xeb86d391, 21);

    // Adding the earlier state makes the block transform one-way; without it the steps could be
    // run backwards from the result.
    a += aa;
    b += bb;
    c += cc;
    d += dd;
  }
  state[0] = a;
  state[1] = b;
  state[2] = c;
  state[3] = d;
}

#undef QV_MD5_F
#undef QV_MD5_H
#undef QV_MD5_I
#undef QV_MD5_STEP
#undef QV_MD5_STEP_G

}  // namespace

// The same four starting words are set in every vector lane by MD5LaneGroup and MD5LaneGroupPair,
// and the two places must stay equal.
void MD5Init(MD5Context* context) {
  context->bitCountLow = 0;
  context->bitCountHigh = 0;
  context->state[0] = 0x67452301;
  context->state[1] = 0xefcdab89;
  context->state[2] = 0x98badcfe;
  context->state[3] = 0x10325476;
}

void MD5Update(MD5Context* context, const void* data, size_t length) {
  Detail::UpdateBlocks(context, data, length, MD5Blocks);
}

void MD5Final(MD5Context* context, uint8_t digest[kMD5DigestSize]) {
  // The last argument is false here and true in SHA1Final, in line with MD5 storing its length
  // field little-endian and SHA-1 big-endian.
  Detail::PadBlocks(context, MD5Blocks, false);
  for (int i = 0; i < 4; ++i) Bytes::StoreLE32(digest + 4 * i, context->state[i]);
  // The digest has to be written before this. Zeros are not MD5's starting state, so the context
  // needs MD5Init before it is used again.
  std::memset(context, 0, sizeof *context);
}

void MD5(uint8_t digest[kMD5DigestSize], const void* data, size_t length) {
  MD5Context context;
  MD5Init(&context);
  MD5Update(&context, data, length);
  MD5Final(&context, digest);
}

// With 16 lanes, 50 messages go as one pair of 32, then 18 left over fill a second pair whose 14
// spare lanes repeat message 49. With 33 messages the single one left goes through MD5.
void MD5Many(uint8_t (*digests)[kMD5DigestSize], const void* const* data, size_t length, size_t count) {
  constexpr size_t kPair = 2 * Detail::kMD5Lanes;
  size_t done = 0;
  if (Detail::HaveMD5Lanes()) {
    // done never passes count, so the unsigned subtraction cannot wrap.
    for (; count - done >= kPair; done += kPair) Detail::MD5LaneGroupPair(digests + done, data + done, length);
    // A short last group still goes side by side, its free lanes repeating a message: one group
    // costs about as much as two messages one by one, a pair of groups little more.
    const size_t left = count - done;
    // Also false when nothing is left, which keeps count - 1 below from being reached with a count
    // of zero.
    if (left >= kMinLaneTail) {
      const size_t lanes = left > Detail::kMD5Lanes ? kPair : Detail::kMD5Lanes;
      const void* tail[kPair];
      // The lane functions write a digest for every lane, more than the caller's array has room
      // for, so they write here and only the first left digests are copied out.
      uint8_t tailDigests[kPair][kMD5DigestSize];
      for (size_t lane = 0; lane < lanes; ++lane) tail[lane] = data[std::min(done + lane, count - 1)];
      if (lanes == kPair) Detail::MD5LaneGroupPair(tailDigests, tail, length);
      else Detail::MD5LaneGroup(tailDigests, tail, length);
      std::memcpy(digests + done, tailDigests, left * kMD5DigestSize);
      done = count;
    }
  }
  // Takes every message when the processor lacks the lanes, otherwise at most one.
  for (; done < count; ++done) MD5(digests[done], data[done], length);
}

}  // namespace Quorvane::Hash
