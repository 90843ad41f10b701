/*
 * Feeds fuzz bytes to the decompressors and, when asked, sends the same payload through each
 * listed compressor and back. Byte 0 holds the mode bits, bytes 1 to 3 the claimed raw length, and
 * the rest is the stored data. The two mode bits are independent, so one input can exercise both
 * paths.
 */
#include <cstring>
#include <vector>

#include "ZComp.h"
#include "fuzz/FuzzTargets.h"

namespace QuorvaneFuzz {

namespace {

constexpr size_t kMaxRawLength = 256 * 1024;
constexpr uint8_t kModeImploded = 0x1;
constexpr uint8_t kModeRoundTrip = 0x2;

constexpr System_ZComp::Method kMethods[] = {
    {System_ZComp::kTypeZlib, 0},   {System_ZComp::kTypeZlib, 2},       {System_ZComp::kTypeBzip2, 0},
    {System_ZComp::kTypeLzma, 0},   {System_ZComp::kTypeSparse, 0},     {System_ZComp::kTypeSparseZlib, 0},
    {System_ZComp::kTypeSparseBzip2, 0},
};

// Every compressor's output decodes to exactly its input.
void RoundTrip(const uint8_t* raw, size_t length) {
  std::vector<uint8_t> stored(length + 64);
  std::vector<uint8_t> decoded(length);
  for (const System_ZComp::Method& method : kMethods) {
    // Both lengths go in as capacity and come back as the size used, so each method needs them set
    // afresh.
    size_t storedLength = stored.size();
    uint8_t checksumFlag = 0;
    QV_FUZZ_CHECK(System_ZComp::Compress(stored.data(), &storedLength, &checksumFlag, raw, length, 1, &method));
    QV_FUZZ_CHECK(storedLength <= length);
    size_t decodedLength = length;
    QV_FUZZ_CHECK(System_ZComp::Decompress(decoded.data(), &decodedLength, stored.data(), storedLength));
    QV_FUZZ_CHECK(decodedLength == length && std::memcmp(decoded.data(), raw, length) == 0);
  }
}

}  // namespace

int Decompress(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const uint8_t mode = data[0];
  // Little-endian, wrapped so that the limit itself can occur: bytes 00 00 04 give 262144, while
  // 01 00 04 give 0.
  const size_t rawLength = (data[1] | size_t{data[2]} << 8 | size_t{data[3]} << 16) % (kMaxRawLength + 1);
  const uint8_t* stored = data + 4;
  const size_t storedLength = size - 4;

  // Exactly the raw length, so that the address sanitizer sees any write beyond it.
  std::vector<uint8_t> out(rawLength);
  size_t length = rawLength;
  const bool ok = (mode & kModeImploded) != 0
                      ? System_ZComp::DecompressImploded(out.data(), &length, stored, storedLength)
                      : System_ZComp::Decompress(out.data(), &length, stored, storedLength);
  if (ok) QV_FUZZ_CHECK(length <= rawLength);
  if ((mode & kModeRoundTrip) != 0 && storedLength > 0) RoundTrip(stored, storedLength);
  return 0;
}

}  // namespace QuorvaneFuzz
