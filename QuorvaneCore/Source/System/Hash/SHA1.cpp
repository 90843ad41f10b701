/*
 * Computes SHA-1 digests as a stream or in one call. Initialising, updating and finalising must
 * follow in that order; the block transform is picked by processor support and passed to the
 * shared buffering and padding helpers.
 */
#include <cstring>

#include "Quorvane/Sys/ByteOrder.h"
#include "Quorvane/Sys/Hash.h"
#include "Hash/BlockHash.h"
#include "Hash/SHA1Blocks.h"

namespace Quorvane::Hash {

namespace {

// Chosen once, on first use, by what the processor offers.
Detail::BlockFunction SHA1BlockFunction() {
  // A function-local static is initialised once even when several threads arrive together.
  static const Detail::BlockFunction chosen =
      Detail::HaveSHA1Instructions() ? Detail::SHA1BlocksInstructions : Detail::SHA1BlocksPortable;
  return chosen;
}

}  // namespace

void SHA1Init(SHA1Context* context) {
  context->bitCountLow = 0;
  context->bitCountHigh = 0;
  context->state[0] = 0x67452301;
  context->state[1] = 0xefcdab89;
  context->state[2] = 0x98badcfe;
  context->state[3] = 0x10325476;
  context->state[4] = 0xc3d2e1f0;
}

void SHA1Update(SHA1Context* context, const void* data, size_t length) {
  Detail::UpdateBlocks(context, data, length, SHA1BlockFunction());
}

void SHA1Final(SHA1Context* context, uint8_t digest[kSHA1DigestSize]) {
  Detail::PadBlocks(context, SHA1BlockFunction(), true);
  // SHA-1 output is big-endian, unlike MD5's, and must be taken before the context is zeroed.
  for (int i = 0; i < 5; ++i) Bytes::StoreBE32(digest + 4 * i, context->state[i]);
  std::memset(context, 0, sizeof *context);
}

void SHA1(uint8_t digest[kSHA1DigestSize], const void* data, size_t length) {
  SHA1Context context;
  SHA1Init(&context);
  SHA1Update(&context, data, length);
  SHA1Final(&context, digest);
}

}  // namespace Quorvane::Hash
