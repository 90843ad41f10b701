// What MD5 and SHA-1 share: 64-byte block buffering, the 64-bit bit count and the padding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "Quorvane/Sys/ByteOrder.h"

namespace Quorvane::Hash::Detail {

// Runs the block transform over count consecutive 64-byte blocks.
using BlockFunction = void (*)(uint32_t* state, const uint8_t* blocks, size_t count);

inline constexpr size_t kBlockSize = 64;

template <typename Context>
uint64_t BitCount(const Context& context) {
  return (static_cast<uint64_t>(context.bitCountHigh) << 32) | context.bitCountLow;
}

template <typename Context>
void UpdateBlocks(Context* context, const void* data, size_t length, BlockFunction blocks) {
  if (length == 0) return;
  const auto* in = static_cast<const uint8_t*>(data);
  size_t used = static_cast<size_t>(context->bitCountLow >> 3) & (kBlockSize - 1);
  const uint64_t bits = BitCount(*context) + (static_cast<uint64_t>(length) << 3);
  context->bitCountLow = static_cast<uint32_t>(bits);
  context->bitCountHigh = static_cast<uint32_t>(bits >> 32);

  if (used != 0) {
    const size_t take = length < kBlockSize - used ? length : kBlockSize - used;
    std::memcpy(context->block + used, in, take);
    in += take;
    length -= take;
    if (used + take < kBlockSize) return;
    blocks(context->state, context->block, 1);
  }
  // Whole blocks go straight from the caller's bytes, without a copy.
  if (length >= kBlockSize) {
    blocks(context->state, in, length / kBlockSize);
    in += length & ~(kBlockSize - 1);
    length &= kBlockSize - 1;
  }
  if (length != 0) std::memcpy(context->block, in, length);
}

// One 0x80 byte, zeros up to 56 modulo 64, then the bit count in the given byte order.
template <typename Context>
void PadBlocks(Context* context, BlockFunction blocks, bool bigEndianCount) {
  const uint64_t bits = BitCount(*context);
  size_t used = static_cast<size_t>(context->bitCountLow >> 3) & (kBlockSize - 1);
  context->block[used++] = 0x80;
  if (used > kBlockSize - 8) {
    std::memset(context->block + used, 0, kBlockSize - used);
    blocks(context->state, context->block, 1);
    used = 0;
  }
  std::memset(context->block + used, 0, kBlockSize - 8 - used);
  if (bigEndianCount) {
    Bytes::StoreBE64(context->block + kBlockSize - 8, bits);
  } else {
    Bytes::StoreLE64(context->block + kBlockSize - 8, bits);
  }
  blocks(context->state, context->block, 1);
}

}  // namespace Quorvane::Hash::Detail
