/*
 * Decodes the input from its first byte twice, once as any value and once as a dictionary, and
 * checks that each accepted value survives encoding and decoding.
 */
#include <string>

#include "Downloader/Bencode.h"
#include "fuzz/FuzzTargets.h"

namespace QuorvaneFuzz {

int BencodeDecode(const uint8_t* data, size_t size) {
  for (int asDictionary = 0; asDictionary < 2; ++asDictionary) {
    size_t position = 0;
    Downloader::BencodeError error;
    const Downloader::BencodeValue value = asDictionary != 0
                                               ? Downloader::DecodeDictionary(data, &position, size, &error)
                                               : Downloader::DecodeValue(data, &position, size, &error);
    if (!value.IsValid()) {
      // A rejected input must leave the position at 0, where it started, and give a reason and an
      // offset no greater than the size.
      QV_FUZZ_CHECK(error.reason != nullptr && error.offset <= size && position == 0);
      continue;
    }
    QV_FUZZ_CHECK(position <= size);
    // What decodes writes back in canonical form, which reads as the same value and writes again
    // byte for byte.
    const auto encoded = Downloader::Encode(value);
    size_t again = 0;
    const Downloader::BencodeValue reread =
        Downloader::DecodeValue(reinterpret_cast<const uint8_t*>(encoded.data()), &again, encoded.size());
    // Input bytes may remain after the first decode, but the encoding must be consumed whole.
    QV_FUZZ_CHECK(reread.IsValid() && again == encoded.size());
    QV_FUZZ_CHECK(Downloader::Encode(reread) == encoded);
  }
  return 0;
}

}  // namespace QuorvaneFuzz
