/*
 * Compresses bytes into a DCL implode stream. DclWriter turns literals and copies into bits: a
 * flag bit, then either a literal or the codes for a length and a distance, taken from tables
 * built on first use. DclImplode searches the bytes already passed for a match, hands the writer a
 * copy or a literal at each step, and closes with the end code. A test that drives DclWriter
 * itself must call End before Finish, which does not add that code.
 */
#include "support/DclImplode.h"

#include <array>
#include <cstring>
#include <stdexcept>

namespace QuorvaneTest {

namespace {

struct Code {
  uint32_t bits = 0;
  unsigned length = 0;
};

// Canonical codes from a code length per symbol: shorter codes first, then by symbol value.
template <size_t N>
std::array<Code, N> CanonicalCodes(const std::array<uint8_t, N>& lengths) {
  std::array<Code, N> codes{};
  uint32_t next = 0;
  for (unsigned length = 1; length <= 16; ++length) {
    for (size_t s = 0; s < N; ++s) {
      if (lengths[s] == length) codes[s] = Code{next++, length};
    }
    // Going one length up appends a zero to the next free code. For the length symbols, the one
    // 2-bit code is 00, the 3-bit codes are 010, 011 and 100, and the 4-bit codes start at 1010.
    next <<= 1;
  }
  return codes;
}

// Code lengths per symbol, written out from the format's tables by count per length.
std::array<uint8_t, 16> LengthCodeLengths() { return {2, 3, 3, 3, 4, 4, 4, 5, 5, 5, 5, 6, 6, 6, 7, 7}; }

std::array<uint8_t, 64> DistanceCodeLengths() {
  std::array<uint8_t, 64> lengths{};
  for (size_t s = 0; s < 64; ++s) {
    // The groups fill the code space exactly: 1/4 + 2/16 + 4/32 + 15/64 + 26/128 + 16/256 = 1.
    // Moving one bound alone breaks that.
    lengths[s] = s == 0 ? 2 : s <= 2 ? 4 : s <= 6 ? 5 : s <= 21 ? 6 : s <= 47 ? 7 : 8;
  }
  return lengths;
}

std::array<uint8_t, 256> LiteralCodeLengths() {
  struct Group {
    uint8_t bits;
    std::vector<int> values;  // negative entries mark ranges: a, -b means a..b
  };
  const Group groups[] = {
      {4, {32}},
      {5, {69, 97, 101, 105, 108, 110, 111, 114, -117}},
      {6, {45, 49, 65, 67, 68, 73, 76, 78, 79, 82, -84, 98, -100, 102, -104, 109, 112}},
      {7, {10, 13, 40, 41, 44, 46, 48, 50, -53, 55, 56, 61, 66, 70, 77, 80, 85, 107, 119}},
      {8, {9, 34, 39, 42, 47, 54, 57, 58, 71, 72, 87, 91, 95, 118, 120, 121}},
      {9, {43, 62, 75, 86, 88, 89, 93}},
      {10, {33, 36, 38, 113, 122}},
      {11, {0, 60, 63, 74, 81, 90, 92, 106, 123, 124}},
      {12, {1, -8, 11, 12, 14, -25, 27, -31, 35, 37, 59, 64, 94, 96, 125, -127, 176, -223, 225, 229, 233, 238, 242,
            -244}},
  };
  std::array<uint8_t, 256> lengths{};
  for (const Group& group : groups) {
    for (size_t i = 0; i < group.values.size(); ++i) {
      int first = group.values[i];
      int last = first;
      // Steps over the range's end as well, so it is not taken for a value: 114, -117 covers 114
      // to 117.
      if (i + 1 < group.values.size() && group.values[i + 1] < 0) last = -group.values[++i];
      for (int v = first; v <= last; ++v) lengths[v] = group.bits;
    }
  }
  for (auto& length : lengths) {
    if (length == 0) length = 13;  // every byte not listed above
  }
  return lengths;
}

const std::array<Code, 16>& LengthCodes() {
  static const auto codes = CanonicalCodes(LengthCodeLengths());
  return codes;
}
const std::array<Code, 64>& DistanceCodes() {
  static const auto codes = CanonicalCodes(DistanceCodeLengths());
  return codes;
}
const std::array<Code, 256>& LiteralCodes() {
  static const auto codes = CanonicalCodes(LiteralCodeLengths());
  return codes;
}

// A symbol covers its base plus what its extra bits can add: symbol 8 means 10 or 11, symbol 15
// means 264 to 519.
constexpr unsigned kLengthBase[16] = {3, 2, 4, 5, 6, 7, 8, 9, 10, 12, 16, 24, 40, 72, 136, 264};
constexpr unsigned kLengthExtra[16] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8};

}  // namespace

DclWriter::DclWriter(int literalMode, int dictionaryBits) : literalMode_(literalMode), dictionaryBits_(dictionaryBits) {
  PutBits(static_cast<uint8_t>(literalMode), 8);
  PutBits(static_cast<uint8_t>(dictionaryBits), 8);
}

// Takes the value's lowest bit first and fills each byte from its lowest bit up.
void DclWriter::PutBits(uint32_t value, unsigned count) {
  for (unsigned i = 0; i < count; ++i) {
    pending_ |= ((value >> i) & 1u) << pendingBits_;
    if (++pendingBits_ == 8) {
      bytes_.push_back(static_cast<uint8_t>(pending_));
      pending_ = 0;
      pendingBits_ = 0;
    }
  }
}

// Codes are stored inverted, most significant bit first.
void DclWriter::PutCode(uint32_t code, unsigned length) {
  // Code 010 goes out as the bits 1, 0, 1.
  for (unsigned i = length; i-- > 0;) PutBits(((code >> i) & 1u) ^ 1u, 1);
}

void DclWriter::Literal(uint8_t byte) {
  PutBits(0, 1);
  if (literalMode_ == 1) {
    PutCode(LiteralCodes()[byte].bits, LiteralCodes()[byte].length);
  } else {
    PutBits(byte, 8);
  }
}

void DclWriter::Copy(unsigned length, unsigned distance) {
  if (length < 2 || length > 519) throw std::invalid_argument("copy length");
  PutBits(1, 1);
  // Symbols 0 and 1 stand for lengths 3 and 2; from symbol 2 on the bases increase.
  size_t symbol = length == 2 ? 1 : 0;
  if (length > 3) {
    // Finds the largest base not above the length: 20 stops at symbol 10, base 16, and the
    // remaining 4 goes into its three extra bits.
    symbol = 15;
    while (kLengthBase[symbol] > length) --symbol;
  }
  PutCode(LengthCodes()[symbol].bits, LengthCodes()[symbol].length);
  PutBits(length - kLengthBase[symbol], kLengthExtra[symbol]);
  if (length == 519) return;  // the end code has no distance
  const unsigned lowBits = length == 2 ? 2 : static_cast<unsigned>(dictionaryBits_);
  const unsigned value = distance - 1;
  // The distance less one is split into a coded high part and raw low bits: distance 100 with 4
  // dictionary bits gives 99, high 6 and low 3. A copy of two bytes has just 2 low bits, so it
  // reaches back at most 64 * 4 = 256.
  const unsigned high = value >> lowBits;
  if (distance == 0 || high >= 64) throw std::invalid_argument("copy distance");
  PutCode(DistanceCodes()[high].bits, DistanceCodes()[high].length);
  PutBits(value & ((1u << lowBits) - 1), lowBits);
}

void DclWriter::End() { Copy(519, 0); }

std::vector<uint8_t> DclWriter::Finish() const {
  std::vector<uint8_t> out = bytes_;
  // Pads the last byte with zero bits, in a copy, so the writer itself is unchanged.
  if (pendingBits_ > 0) out.push_back(static_cast<uint8_t>(pending_));
  return out;
}

std::vector<uint8_t> DclImplode(const uint8_t* data, size_t size, const DclImplodeOptions& options) {
  DclWriter writer(options.literalMode, options.dictionaryBits);
  // The farthest distance Copy can encode for lengths above 2: 64 high values times the low part,
  // 4096 for 6 dictionary bits.
  const size_t window = size_t{64} << options.dictionaryBits;
  constexpr size_t kMaxLength = 518;
  constexpr int kChainDepth = 16;
  // head holds the latest position for a hash and previous links each position to the one before
  // it with the same hash; -1 ends a chain.
  std::vector<int64_t> head(1 << 16, -1);
  std::vector<int64_t> previous(size, -1);
  std::vector<int64_t> lastPair(1 << 16, -1);
  auto hash3 = [&](size_t i) { return ((data[i] << 8) ^ (data[i + 1] << 4) ^ data[i + 2]) & 0xFFFF; };
  auto insert = [&](size_t i) {
    if (i + 2 < size) {
      const auto h = hash3(i);
      previous[i] = head[h];
      head[h] = static_cast<int64_t>(i);
    }
    if (i + 1 < size) lastPair[(data[i] << 8) | data[i + 1]] = static_cast<int64_t>(i);
  };

  size_t i = 0;
  while (i < size) {
    size_t bestLength = 0;
    size_t bestDistance = 0;
    if (options.copies && i + 2 < size) {
      int64_t candidate = head[hash3(i)];
      for (int depth = 0; candidate >= 0 && depth < kChainDepth; ++depth, candidate = previous[candidate]) {
        const size_t distance = i - static_cast<size_t>(candidate);
        // Chains run from newest to oldest, so the distances only grow from here.
        if (distance > window) break;
        // Different bytes can share a hash, so the match is compared from its first byte. It may
        // run on past i: with distance 1 a copy repeats one byte.
        size_t length = 0;
        while (length < kMaxLength && i + length < size && data[candidate + length] == data[i + length]) ++length;
        if (length > bestLength) {
          bestLength = length;
          bestDistance = distance;
        }
      }
    }
    // The chain never yields a length of exactly 2: when two bytes agree, equal hashes force the
    // third to agree. A hash without that property could pass on a 2-byte match farther than 256,
    // and Copy would throw.
    if (options.copies && bestLength < 3 && i + 1 < size) {
      const int64_t candidate = lastPair[(data[i] << 8) | data[i + 1]];
      if (candidate >= 0 && i - static_cast<size_t>(candidate) <= 256) {
        bestLength = 2;
        bestDistance = i - static_cast<size_t>(candidate);
      }
    }
    if (bestLength >= 2) {
      writer.Copy(static_cast<unsigned>(bestLength), static_cast<unsigned>(bestDistance));
      // Positions inside the copy are entered too, so later matches can start there. Entering them
      // after the search keeps i from matching itself at distance 0.
      for (size_t k = 0; k < bestLength; ++k) insert(i + k);
      i += bestLength;
    } else {
      writer.Literal(data[i]);
      insert(i);
      ++i;
    }
  }
  writer.End();
  return writer.Finish();
}

}  // namespace QuorvaneTest
