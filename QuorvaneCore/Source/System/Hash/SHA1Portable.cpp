/*
 * Folds whole message blocks into a SHA-1 state in plain C++, for processors without the SHA
 * instructions. Each block runs eighty rounds whose words come first from the input and then from
 * a schedule computed in place as the rounds ask for it.
 */
#include "Quorvane/Sys/ByteOrder.h"
#include "Hash/BlockHash.h"
#include "Hash/SHA1Blocks.h"

namespace Quorvane::Hash::Detail {

namespace {

inline uint32_t RotateLeft(uint32_t x, int s) { return (x << s) | (x >> (32 - s)); }

// The message schedule lives in a ring of 16 words.
#define QV_SHA1_W(t) (w[(t) & 15] = RotateLeft(w[((t) + 13) & 15] ^ w[((t) + 8) & 15] ^ w[((t) + 2) & 15] ^ w[(t) & 15], 1))

// Picks c where a bit of b is set and d where it is clear.
#define QV_SHA1_F0(b, c, d) ((d) ^ ((b) & ((c) ^ (d))))
#define QV_SHA1_F1(b, c, d) ((b) ^ (c) ^ (d))
// Majority: a result bit is set when at least two of the three inputs have it set.
#define QV_SHA1_F2(b, c, d) (((b) & (c)) | ((d) & ((b) | (c))))

// word is expanded exactly once, which matters because QV_SHA1_W also stores into the ring; a
// second expansion would compute from an already overwritten entry.
#define QV_SHA1_ROUND(f, k, a, b, c, d, e, word) \
  e += RotateLeft(a, 5) + f(b, c, d) + (k) + (word); \
  b = RotateLeft(b, 30)

// Five rounds rotate the five variables back into place.
#define QV_SHA1_FIVE(f, k, t, W)                 \
  QV_SHA1_ROUND(f, k, a, b, c, d, e, W((t) + 0)); \
  QV_SHA1_ROUND(f, k, e, a, b, c, d, W((t) + 1)); \
  QV_SHA1_ROUND(f, k, d, e, a, b, c, W((t) + 2)); \
  QV_SHA1_ROUND(f, k, c, d, e, a, b, W((t) + 3)); \
  QV_SHA1_ROUND(f, k, b, c, d, e, a, W((t) + 4))

// Rounds 0 to 14 read the block's words directly, with the same shape as QV_SHA1_W so that
// QV_SHA1_FIVE accepts either.
#define QV_SHA1_INPUT(t) (w[t])

}  // namespace

void SHA1BlocksPortable(uint32_t* state, const uint8_t* blocks, size_t count) {
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
  for (; count != 0; --count, blocks += kBlockSize) {
    uint32_t w[16];
    for (int i = 0; i < 16; ++i) w[i] = Bytes::LoadBE32(blocks + 4 * i);
    const uint32_t aa = a, bb = b, cc = c, dd = d, ee = e;

    QV_SHA1_FIVE(QV_SHA1_F0, 0x5a827999, 0, QV_SHA1_INPUT);
    QV_SHA1_FIVE(QV_SHA1_F0, 0x5a827999, 5, QV_SHA1_INPUT);
    QV_SHA1_FIVE(QV_SHA1_F0, 0x5a827999, 10, QV_SHA1_INPUT);
    // This group of five is spelled out because its word source changes midway: round 15 uses the
    // last input word, while round 16 mixes w[13], w[8], w[2] and w[0] and overwrites w[0].
    // Schedule rounds must therefore run in ascending order.
    QV_SHA1_ROUND(QV_SHA1_F0, 0x5a827999, a, b, c, d, e, w[15]);
    QV_SHA1_ROUND(QV_SHA1_F0, 0x5a827999, e, a, b, c, d, QV_SHA1_W(16));
    QV_SHA1_ROUND(QV_SHA1_F0, 0x5a827999, d, e, a, b, c, QV_SHA1_W(17));
    QV_SHA1_ROUND(QV_SHA1_F0, 0x5a827999, c, d, e, a, b, QV_SHA1_W(18));
    QV_SHA1_ROUND(QV_SHA1_F0, 0x5a827999, b, c, d, e, a, QV_SHA1_W(19));

    QV_SHA1_FIVE(QV_SHA1_F1, 0x6ed9eba1, 20, QV_SHA1_W);
    QV_SHA1_FIVE(QV_SHA1_F1, 0x6ed9eba1, 25, QV_SHA1_W);
    QV_SHA1_FIVE(QV_SHA1_F1, 0x6ed9eba1, 30, QV_SHA1_W);
    QV_SHA1_FIVE(QV_SHA1_F1, 0x6ed9eba1, 35, QV_SHA1_W);

    QV_SHA1_FIVE(QV_SHA1_F2, 0x8f1bbcdc, 40, QV_SHA1_W);
    QV_SHA1_FIVE(QV_SHA1_F2, 0x8f1bbcdc, 45, QV_SHA1_W);
    QV_SHA1_FIVE(QV_SHA1_F2, 0x8f1bbcdc, 50, QV_SHA1_W);
    QV_SHA1_FIVE(QV_SHA1_F2, 0x8f1bbcdc, 55, QV_SHA1_W);

    QV_SHA1_FIVE(QV_SHA1_F1, 0xca62c1d6, 60, QV_SHA1_W);
    QV_SHA1_FIVE(QV_SHA1_F1, 0xca62c1d6, 65, QV_SHA1_W);
    QV_SHA1_FIVE(QV_SHA1_F1, 0xca62c1d6, 70, QV_SHA1_W);
    QV_SHA1_FIVE(QV_SHA1_F1, 0xca62c1d6, 75, QV_SHA1_W);

    // Eighty rounds are sixteen full rotations of the names, so each variable meets its own saved
    // value.
    a += aa;
    b += bb;
    c += cc;
    d += dd;
    e += ee;
  }
  state[0] = a;
  state[1] = b;
  state[2] = c;
  state[3] = d;
  state[4] = e;
}

}  // namespace Quorvane::Hash::Detail
