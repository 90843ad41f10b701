// A small writer of PKWARE DCL ("imploded") streams for tests and benchmarks: literals, copies and
// the end code, plus a greedy compressor over it. It favours simplicity over ratio.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace QuorvaneTest {

class DclWriter {
 public:
  // literalMode 0: plain 8-bit literals; 1: Huffman-coded literals. dictionaryBits 4, 5 or 6.
  // Both bytes are written as given, so tests can also make bad headers.
  DclWriter(int literalMode, int dictionaryBits);

  void Literal(uint8_t byte);
  // length 2..518; distance 1..256 for length 2, else 1..(64 << dictionaryBits).
  void Copy(unsigned length, unsigned distance);
  void End();
  // The stream so far, the last byte padded with zero bits.
  std::vector<uint8_t> Finish() const;

 private:
  void PutBits(uint32_t value, unsigned count);
  void PutCode(uint32_t code, unsigned length);

  int literalMode_;
  int dictionaryBits_;
  std::vector<uint8_t> bytes_;
  uint32_t pending_ = 0;
  unsigned pendingBits_ = 0;
};

struct DclImplodeOptions {
  int literalMode = 1;
  int dictionaryBits = 6;
  bool copies = true;  // false: literals only
};

std::vector<uint8_t> DclImplode(const uint8_t* data, size_t size, const DclImplodeOptions& options = {});

}  // namespace QuorvaneTest
