/*
 * Decodes the input to WAV twice, with the decoder's last argument true and then false, and
 * requires the same result and identical bytes. When both runs fail alike the check ends there;
 * otherwise the header's sizes and channel count must fit the buffer.
 */
#include <cstring>

#include "Shared/OggConverter/OggConverter.h"
#include "fuzz/FuzzTargets.h"

namespace QuorvaneFuzz {

namespace {

// Vorbis packs audio tightly (silence most of all); a small input keeps the decoded image small.
constexpr size_t kLargestInput = 64 * 1024;

uint32_t LE32(const uint8_t* bytes) {
  return static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
         (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
}

}  // namespace

int OggToWav(const uint8_t* data, size_t size) {
  if (size > kLargestInput) return 0;
  OggWavBuffer checked;
  OggWavBuffer plain;
  const OggDecodeResult first = DecodeOggToWav(data, static_cast<uint32_t>(size), checked, true);
  const OggDecodeResult second = DecodeOggToWav(data, static_cast<uint32_t>(size), plain, false);
  // Both entry points decode alike.
  QV_FUZZ_CHECK(first.failure == second.failure && first.value == second.value && first.other == second.other);
  if (first.failure != OggDecodeResult::kNone) return 0;
  // Comes first because the comparison and the header reads below rely on these sizes.
  QV_FUZZ_CHECK(checked.Size() >= 44 && checked.Size() == plain.Size());
  QV_FUZZ_CHECK(std::memcmp(checked.Data(), plain.Data(), checked.Size()) == 0);
  const uint8_t* header = checked.Data();
  QV_FUZZ_CHECK(LE32(header + 40) == checked.Size() - 44);
  // The RIFF size leaves out its own first 8 bytes: 100 bytes of samples make a 144-byte buffer,
  // with 136 here and 100 at offset 40.
  QV_FUZZ_CHECK(LE32(header + 4) == checked.Size() - 8);
  const uint32_t channels = header[22];
  QV_FUZZ_CHECK(channels == 1 || channels == 2);
  QV_FUZZ_CHECK((checked.Size() - 44) % (channels * 2) == 0);
  return 0;
}

}  // namespace QuorvaneFuzz
