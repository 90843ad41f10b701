// Block header, compression and cipher of the stored extended tables.
#include "Quorvane/Vakra/ExtendedTableBlock.h"

#include <cstring>

#include "Quorvane/Sys/ByteOrder.h"
#include "Quorvane/Vakra/BetTable.h"
#include "Quorvane/Vakra/CryptTable.h"
#include "Quorvane/Vakra/HetTable.h"
#include "Quorvane/Vakra/TableCipher.h"
#include "Quorvane/Vakra/ZComp.h"

namespace Quorvane::Vakra {

namespace {

constexpr uint32_t kBlockVersion = 1;

}  // namespace

// Lays out magic, version and plain size as little-endian words, then the body. The size field
// holds the length before compression, which is how the decoder tells the two forms apart.
STL::Vector<uint8_t> EncodeExtendedTable(uint32_t magic, const uint8_t* data, uint32_t size, bool compress,
                                         uint32_t key) {
  STL::Vector<uint8_t> stored(size_t{kExtendedBlockHeaderSize} + size);
  Bytes::StoreLE32(stored.data(), magic);
  Bytes::StoreLE32(stored.data() + 4, kBlockVersion);
  Bytes::StoreLE32(stored.data() + 8, size);
  uint8_t* body = stored.data() + kExtendedBlockHeaderSize;
  size_t bodyLength = size;
  const System_ZComp::Method zlib{System_ZComp::kTypeZlib, 0};
  // The compressor is given exactly size bytes of room. If it fails, the plain bytes overwrite
  // whatever it left in the body, and the length it may have changed is set back.
  if (!compress || !System_ZComp::Compress(body, &bodyLength, nullptr, data, size, 1, &zlib)) {
    if (size != 0) std::memcpy(body, data, size);
    bodyLength = size;
  }
  stored.resize(kExtendedBlockHeaderSize + bodyLength);
  // Only the body is enciphered, after compression; the header stays readable, so the decoder can
  // check magic and size first.
  EncipherWords(stored.data() + kExtendedBlockHeaderSize, bodyLength, key);
  return stored;
}

bool DecodeExtendedTable(uint32_t magic, const uint8_t* stored, size_t length, uint32_t key, uint32_t maxSize,
                         STL::Vector<uint8_t>* data, bool* compressed) {
  if (stored == nullptr || length < kExtendedBlockHeaderSize || Bytes::LoadLE32(stored) != magic) return false;
  const uint32_t size = Bytes::LoadLE32(stored + 8);
  // Checked before the output is allocated, so a damaged size field cannot ask for more than
  // maxSize bytes.
  if (size > maxSize) return false;
  const size_t bodyLength = length - kExtendedBlockHeaderSize;
  STL::Vector<uint8_t> body(stored + kExtendedBlockHeaderSize, stored + length);
  DecipherWords(body.data(), bodyLength, key);
  // No flag marks compression: with a size field of 100, a body of 100 bytes is plain and one of
  // 60 is compressed.
  const bool plain = bodyLength == size;
  if (compressed != nullptr) *compressed = !plain;
  if (plain) {
    *data = std::move(body);
    return true;
  }
  data->assign(size, 0);
  size_t produced = size;
  // produced goes in as the capacity and comes back as the count; a stream that yields fewer bytes
  // than the header promised is refused. By then data and compressed have already been written.
  return System_ZComp::Decompress(data->data(), &produced, body.data(), bodyLength) && produced == size;
}

// An empty or unsaved table returns false and leaves stored untouched.
bool EncodeHetTable(const HetTable& het, bool compress, STL::Vector<uint8_t>* stored) {
  STL::Vector<uint8_t> bytes(het.SavedSize());
  if (bytes.empty() || !SaveHashEntryTableToBuffer(&het, bytes.data(), bytes.size())) return false;
  *stored = EncodeExtendedTable(kHetSignature, bytes.data(), static_cast<uint32_t>(bytes.size()), compress,
                                kHashTableKey);
  return true;
}

bool EncodeBetTable(const BetTable& bet, bool compress, STL::Vector<uint8_t>* stored) {
  STL::Vector<uint8_t> bytes(bet.SavedSize());
  if (bytes.empty() || !SaveBlockTableToBuffer(&bet, bytes.data(), bytes.size())) return false;
  *stored = EncodeExtendedTable(kBetSignature, bytes.data(), static_cast<uint32_t>(bytes.size()), compress,
                                kBlockTableKey);
  return true;
}

HetTable* DecodeHetTable(const uint8_t* stored, size_t length, uint32_t maxSize, bool* compressed) {
  STL::Vector<uint8_t> bytes;
  if (!DecodeExtendedTable(kHetSignature, stored, length, kHashTableKey, maxSize, &bytes, compressed)) return nullptr;
  return ParseHetTable(bytes.data(), bytes.size());
}

BetTable* DecodeBetTable(const uint8_t* stored, size_t length, uint32_t openFlags, uint32_t maxSize) {
  STL::Vector<uint8_t> bytes;
  if (!DecodeExtendedTable(kBetSignature, stored, length, kBlockTableKey, maxSize, &bytes, nullptr)) return nullptr;
  return ParseBetTable(bytes.data(), bytes.size(), openFlags);
}

}  // namespace Quorvane::Vakra
