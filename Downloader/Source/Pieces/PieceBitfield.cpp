/*
 * Stores one byte of 0 or 1 per piece and keeps missing_ equal to the number of zero entries, so
 * lookups need no bit arithmetic. FromBytes expands the packed form, highest bit first, and Pack
 * rebuilds it from the entries.
 */
#include "Downloader/PieceBitfield.h"

namespace Downloader {

namespace {

// Rounds up to a multiple of eight and adds eight, because Pack reads whole groups: 10 pieces get
// 24 entries, and entries 10 to 15 stay 0 as padding bits.
size_t StorageFor(uint32_t count) { return (static_cast<size_t>(count) + 7) / 8 * 8 + 8; }

}  // namespace

PieceBitfield::PieceBitfield(uint32_t count) : entries_(StorageFor(count), 0), count_(count), missing_(count) {}

bool PieceBitfield::FromBytes(uint32_t count, const uint8_t* bytes, size_t size, PieceBitfield* out) {
  if (size < (static_cast<size_t>(count) + 7) / 8 || (count > 0 && bytes == nullptr)) return false;
  PieceBitfield field(count);
  for (uint32_t i = 0; i < count; ++i) {
    if ((bytes[i / 8] >> (7 - i % 8)) & 1) {
      field.entries_[i] = 1;
      --field.missing_;
    }
  }
  *out = std::move(field);
  return true;
}

void PieceBitfield::Set(uint32_t index, bool value) {
  if (index >= count_) return;
  const uint8_t entry = value ? 1 : 0;
  // Without this exit a repeated Set would move missing_ twice for one piece.
  if (entries_[index] == entry) return;
  entries_[index] = entry;
  if (value)
    --missing_;
  else
    ++missing_;
}

Quorvane::STL::Vector<uint8_t> PieceBitfield::Pack() const {
  Quorvane::STL::Vector<uint8_t> packed((static_cast<size_t>(count_) + 7) / 8, 0);
  for (size_t byte = 0; byte < packed.size(); ++byte) {
    const uint8_t* group = &entries_[byte * 8];
    uint8_t bits = 0;
    for (int bit = 0; bit < 8; ++bit) bits = static_cast<uint8_t>(bits << 1 | group[bit]);
    packed[byte] = bits;
  }
  return packed;
}

}  // namespace Downloader
