/*
 * Keeps a run of bits in a byte block, lowest bit of each byte first, and copies ranges of it to
 * and from caller memory packed from bit 0. Both directions check the range, move the whole bytes
 * of the count, then the one to seven bits left over. A shift bridges positions that are not on a
 * byte boundary.
 */
#include "Quorvane/Sys/PackedBits.h"

#include "Quorvane/Sys/Memory.h"
#include "Buffer/BitBytes.h"

namespace Quorvane::Util {

namespace {

inline uint8_t LowMask(unsigned bits) { return static_cast<uint8_t>((1u << bits) - 1); }

}  // namespace

PackedBits::PackedBits(uint64_t bitCount, uint8_t fill)
    : data_(static_cast<uint8_t*>(
          Memory::Allocate(Detail::BytesForBits(bitCount), 0, Memory::kCoreTagFile, Memory::kCoreTagLine, ""))),
      bitCount_(bitCount) {
  Memory::Fill(data_, Detail::BytesForBits(bitCount), fill);
}

PackedBits::~PackedBits() { Memory::Free(data_); }

PackedBits::PackedBits(PackedBits&& other) noexcept : data_(other.data_), bitCount_(other.bitCount_) {
  other.data_ = nullptr;
  other.bitCount_ = 0;
}

PackedBits& PackedBits::operator=(PackedBits&& other) noexcept {
  if (this != &other) {
    Memory::Free(data_);
    data_ = other.data_;
    bitCount_ = other.bitCount_;
    other.data_ = nullptr;
    other.bitCount_ = 0;
  }
  return *this;
}

size_t PackedBits::ByteLength() const { return Detail::BytesForBits(bitCount_); }

// The sum is checked for overflow, so a huge position cannot wrap round into range. An empty range
// at the very end passes.
bool PackedBits::InRange(uint64_t position, uint64_t count) const {
  uint64_t end = 0;
  return !__builtin_add_overflow(position, count, &end) && end <= bitCount_;
}

bool PackedBits::ReadBits(uint64_t position, uint64_t count, void* destination) const {
  if (!InRange(position, count)) return false;
  auto* out = static_cast<uint8_t*>(destination);
  const uint8_t* in = data_ + (position >> 3);
  const unsigned shift = static_cast<unsigned>(position & 7);
  const uint64_t whole = count >> 3;
  // Every byte read below holds at least one bit of the range, so nothing past it is touched.
  if (shift == 0) {
    Memory::Copy(out, in, static_cast<size_t>(whole));
  } else {
    for (uint64_t k = 0; k < whole; ++k) {
      // With shift 3, the low 5 bits of out[k] come from the top of in[k] and the high 3 from the
      // bottom of in[k + 1].
      out[k] = static_cast<uint8_t>((in[k] >> shift) | (in[k + 1] << (8 - shift)));
    }
  }
  const unsigned rest = static_cast<unsigned>(count & 7);
  if (rest != 0) {
    const uint8_t* last = in + whole;
    unsigned value = last[0] >> shift;
    // Shift 6 and rest 3 take 2 bits from the first byte and 1 from the next. Without the test, a
    // tail that fits in the first byte could read past the block.
    if (8 - shift < rest) value |= static_cast<unsigned>(last[1]) << (8 - shift);
    out[whole] = static_cast<uint8_t>(value & LowMask(rest));
  }
  return true;
}

bool PackedBits::WriteBits(uint64_t position, uint64_t count, const void* source) {
  if (!InRange(position, count)) return false;
  const auto* in = static_cast<const uint8_t*>(source);
  uint8_t* out = data_ + (position >> 3);
  const unsigned shift = static_cast<unsigned>(position & 7);
  const uint64_t whole = count >> 3;
  if (shift == 0) {
    Memory::Copy(out, in, static_cast<size_t>(whole));
  } else {
    const uint8_t keep = LowMask(shift);
    for (uint64_t k = 0; k < whole; ++k) {
      out[k] = static_cast<uint8_t>((out[k] & keep) | (in[k] << shift));
      // The bits from shift upwards stay as they were; the next round or the tail overwrites those
      // that belong to the range.
      out[k + 1] = static_cast<uint8_t>((out[k + 1] & ~keep) | (in[k] >> (8 - shift)));
    }
  }
  const unsigned rest = static_cast<unsigned>(count & 7);
  if (rest != 0) {
    // Only the counted bits of the last byte: stray high bits must not reach the neighbours.
    const unsigned value = in[whole] & LowMask(rest);
    uint8_t* last = out + whole;
    const unsigned end = shift + rest;
    if (end <= 8) {
      // Keeps the bits on both sides of the range: shift 2 and rest 3 give end 5 and a mask of
      // 0xE3.
      const unsigned keep = LowMask(shift) | static_cast<uint8_t>(~((1u << end) - 1));
      last[0] = static_cast<uint8_t>((last[0] & keep) | (value << shift));
    } else {
      last[0] = static_cast<uint8_t>((last[0] & LowMask(shift)) | (value << shift));
      last[1] = static_cast<uint8_t>((last[1] & ~LowMask(end - 8)) | (value >> (8 - shift)));
    }
  }
  return true;
}

}  // namespace Quorvane::Util
