// Explode: the decoder of PKWARE DCL data (type 0x08 blocks and imploded entries). Bits are read
// least significant first; Huffman codes are canonical and stored inverted, most significant bit
// first, which the lookup tables below undo so that one table load decodes one symbol.
#include <array>
#include <cstring>

#include "Quorvane/Sys/ByteOrder.h"
#include "Explode.h"
#include "ZCompCodecs.h"

namespace System_ZComp {

namespace {

constexpr size_t kWindowSize = 4096;
constexpr uint32_t kEndLength = 519;

struct CodeRange {
  uint8_t bits;
  uint8_t first;
  uint8_t last;
};

// Code lengths of the 256 literals, as ranges of byte values.
constexpr CodeRange kLiteralLengths[] = {
    {4, 32, 32},    {5, 69, 69},    {5, 97, 97},    {5, 101, 101},  {5, 105, 105},  {5, 108, 108},
    {5, 110, 111},  {5, 114, 117},  {6, 45, 45},    {6, 49, 49},    {6, 65, 65},    {6, 67, 68},
    {6, 73, 73},    {6, 76, 76},    {6, 78, 79},    {6, 82, 84},    {6, 98, 100},   {6, 102, 104},
    {6, 109, 109},  {6, 112, 112},  {7, 10, 10},    {7, 13, 13},    {7, 40, 41},    {7, 44, 44},
    {7, 46, 46},    {7, 48, 48},    {7, 50, 53},    {7, 55, 56},    {7, 61, 61},    {7, 66, 66},
    {7, 70, 70},    {7, 77, 77},    {7, 80, 80},    {7, 85, 85},    {7, 107, 107},  {7, 119, 119},
    {8, 9, 9},      {8, 34, 34},    {8, 39, 39},    {8, 42, 42},    {8, 47, 47},    {8, 54, 54},
    {8, 57, 58},    {8, 71, 72},    {8, 87, 87},    {8, 91, 91},    {8, 95, 95},    {8, 118, 118},
    {8, 120, 121},  {9, 43, 43},    {9, 62, 62},    {9, 75, 75},    {9, 86, 86},    {9, 88, 89},
    {9, 93, 93},    {10, 33, 33},   {10, 36, 36},   {10, 38, 38},   {10, 113, 113}, {10, 122, 122},
    {11, 0, 0},     {11, 60, 60},   {11, 63, 63},   {11, 74, 74},   {11, 81, 81},   {11, 90, 90},
    {11, 92, 92},   {11, 106, 106}, {11, 123, 124}, {12, 1, 8},     {12, 11, 12},   {12, 14, 25},
    {12, 27, 31},   {12, 35, 35},   {12, 37, 37},   {12, 59, 59},   {12, 64, 64},   {12, 94, 94},
    {12, 96, 96},   {12, 125, 127}, {12, 176, 223}, {12, 225, 225}, {12, 229, 229}, {12, 233, 233},
    {12, 238, 238}, {12, 242, 244}, {13, 26, 26},   {13, 128, 175}, {13, 224, 224}, {13, 226, 228},
    {13, 230, 232}, {13, 234, 237}, {13, 239, 241}, {13, 245, 255},
};
constexpr CodeRange kLengthLengths[] = {{2, 0, 0}, {3, 1, 3}, {4, 4, 6}, {5, 7, 10}, {6, 11, 13}, {7, 14, 15}};
constexpr CodeRange kDistanceLengths[] = {{2, 0, 0}, {4, 1, 2}, {5, 3, 6}, {6, 7, 21}, {7, 22, 47}, {8, 48, 63}};

constexpr uint16_t kLengthBase[16] = {3, 2, 4, 5, 6, 7, 8, 9, 10, 12, 16, 24, 40, 72, 136, 264};
constexpr uint8_t kLengthExtra[16] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8};

struct TableEntry {
  uint8_t symbol;
  uint8_t length;  // 0: no code starts with these bits (never for the complete codes here)
};

template <size_t Symbols, size_t Bits>
struct DecodeTable {
  static constexpr size_t kBits = Bits;
  std::array<TableEntry, size_t{1} << Bits> entries{};
};

// Builds the table for a canonical code: codes go out by increasing length and, within a length,
// by increasing symbol. Each entry is indexed by the next Bits stream bits, least significant first.
template <size_t Symbols, size_t Bits, size_t RangeCount>
consteval DecodeTable<Symbols, Bits> BuildTable(const CodeRange (&ranges)[RangeCount]) {
  std::array<uint8_t, Symbols> lengths{};
  for (const CodeRange& range : ranges) {
    for (size_t s = range.first; s <= range.last; ++s) {
      if (lengths[s] != 0) throw "symbol listed twice";
      lengths[s] = range.bits;
    }
  }
  DecodeTable<Symbols, Bits> table;
  uint32_t code = 0;
  uint64_t kraft = 0;  // in units of 2^-Bits: a complete code sums to exactly 2^Bits
  for (uint32_t length = 1; length <= Bits; ++length) {
    for (size_t s = 0; s < Symbols; ++s) {
      if (lengths[s] != length) continue;
      // The stream holds the inverted code, most significant bit first.
      uint32_t pattern = 0;
      for (uint32_t i = 0; i < length; ++i) pattern |= (((code >> (length - 1 - i)) & 1u) ^ 1u) << i;
      for (uint32_t index = pattern; index < table.entries.size(); index += 1u << length) {
        table.entries[index] = TableEntry{static_cast<uint8_t>(s), static_cast<uint8_t>(length)};
      }
      kraft += uint64_t{1} << (Bits - length);
      ++code;
    }
    code <<= 1;
  }
  for (size_t s = 0; s < Symbols; ++s) {
    if (lengths[s] == 0) throw "symbol without a code";
  }
  if (kraft != (uint64_t{1} << Bits)) throw "code is not complete";
  return table;
}

constexpr auto kLiteralTable = BuildTable<256, 13>(kLiteralLengths);
constexpr auto kLengthTable = BuildTable<16, 7>(kLengthLengths);
constexpr auto kDistanceTable = BuildTable<64, 8>(kDistanceLengths);

class BitInput {
 public:
  BitInput(ExplodeInputFunction input, void* context) : input_(input), context_(context) {}

  // Tops the bit buffer up to at least 57 bits unless the input has ended.
  void Refill() {
    while (count_ <= 56) {
      if (next_ == end_ && !FetchChunk()) return;
      if (end_ - next_ >= 8) {
        // Bits past the bytes taken are the next bytes themselves, so or-ing them again later is harmless.
        bits_ |= Quorvane::Bytes::LoadLE64(next_) << count_;
        const unsigned taken = (64 - count_) >> 3;
        next_ += taken;
        count_ += taken * 8;
      } else {
        bits_ |= static_cast<uint64_t>(*next_++) << count_;
        count_ += 8;
      }
    }
  }

  bool Read(unsigned n, uint32_t& value) {
    if (count_ < n) {
      Refill();
      if (count_ < n) return false;
    }
    value = static_cast<uint32_t>(bits_ & ((uint64_t{1} << n) - 1));
    Consume(n);
    return true;
  }

  template <size_t Symbols, size_t Bits>
  bool Decode(const DecodeTable<Symbols, Bits>& table, uint32_t& symbol) {
    if (count_ < Bits) Refill();
    const TableEntry entry = table.entries[bits_ & ((uint64_t{1} << Bits) - 1)];
    if (entry.length > count_) return false;
    symbol = entry.symbol;
    Consume(entry.length);
    return true;
  }

  unsigned Available() const { return count_; }

 private:
  void Consume(unsigned n) {
    bits_ >>= n;
    count_ -= n;
  }

  bool FetchChunk() {
    if (ended_) return false;
    const uint8_t* data = nullptr;
    const size_t size = input_(context_, &data);
    if (size == 0 || data == nullptr) {
      ended_ = true;
      next_ = end_ = nullptr;
      return false;
    }
    next_ = data;
    end_ = data + size;
    return true;
  }

  ExplodeInputFunction input_;
  void* context_;
  const uint8_t* next_ = nullptr;
  const uint8_t* end_ = nullptr;
  uint64_t bits_ = 0;
  unsigned count_ = 0;
  bool ended_ = false;
};

class OutputWindow {
 public:
  OutputWindow(ExplodeOutputFunction output, void* context) : output_(output), context_(context) {}

  uint64_t Produced() const { return produced_; }

  bool Put(uint8_t byte) {
    window_[position_++] = byte;
    ++produced_;
    return position_ < kWindowSize || Flush();
  }

  // distance is 1..4096 and never more than the bytes produced.
  bool Copy(size_t distance, size_t length) {
    produced_ += length;
    while (length > 0) {
      const size_t from = (position_ - distance) & (kWindowSize - 1);
      size_t n = length;
      if (n > kWindowSize - position_) n = kWindowSize - position_;
      if (n > kWindowSize - from) n = kWindowSize - from;
      if (from < position_ && distance < n) {
        // The copy reads bytes it has just written: a repeating pattern, byte by byte.
        for (size_t i = 0; i < n; ++i) window_[position_ + i] = window_[from + i];
      } else {
        std::memmove(window_ + position_, window_ + from, n);
      }
      position_ += n;
      length -= n;
      if (position_ == kWindowSize && !Flush()) return false;
    }
    return true;
  }

  bool FlushRest() { return position_ == 0 || Flush(); }

 private:
  bool Flush() {
    const size_t count = position_;
    position_ = 0;
    return output_(context_, window_, count);
  }

  ExplodeOutputFunction output_;
  void* context_;
  uint8_t window_[kWindowSize];
  size_t position_ = 0;
  uint64_t produced_ = 0;
};

int ExplodeBody(BitInput& in, OutputWindow& out) {
  uint32_t literalMode = 0;
  uint32_t dictionaryBits = 0;
  if (!in.Read(8, literalMode) || !in.Read(8, dictionaryBits)) return kExplodeInputEnded;
  if (literalMode > 1) return kExplodeBadLiteralMode;
  if (dictionaryBits < 4 || dictionaryBits > 6) return kExplodeBadDictionary;

  for (;;) {
    // One step needs at most 1 + 7 + 8 + 8 + 6 bits: fetch once, then the reads rarely refill.
    if (in.Available() < 30) in.Refill();
    uint32_t isCopy = 0;
    if (!in.Read(1, isCopy)) return kExplodeInputEnded;
    if (isCopy == 0) {
      uint32_t literal = 0;
      const bool ok = literalMode ? in.Decode(kLiteralTable, literal) : in.Read(8, literal);
      if (!ok) return kExplodeInputEnded;
      if (!out.Put(static_cast<uint8_t>(literal))) return kExplodeOutputRefused;
      continue;
    }
    uint32_t symbol = 0;
    if (!in.Decode(kLengthTable, symbol)) return kExplodeInputEnded;
    uint32_t length = kLengthBase[symbol];
    if (kLengthExtra[symbol] != 0) {
      uint32_t extra = 0;
      if (!in.Read(kLengthExtra[symbol], extra)) return kExplodeInputEnded;
      length += extra;
    }
    if (length == kEndLength) return kExplodeOk;
    uint32_t distanceSymbol = 0;
    if (!in.Decode(kDistanceTable, distanceSymbol)) return kExplodeInputEnded;
    const unsigned lowBits = length == 2 ? 2 : dictionaryBits;
    uint32_t low = 0;
    if (!in.Read(lowBits, low)) return kExplodeInputEnded;
    const size_t distance = (static_cast<size_t>(distanceSymbol) << lowBits) + low + 1;
    if (out.Produced() < kWindowSize && distance > out.Produced()) return kExplodeDistanceTooFar;
    if (!out.Copy(distance, length)) return kExplodeOutputRefused;
  }
}

}  // namespace

int Explode(ExplodeInputFunction input, void* inputContext, ExplodeOutputFunction output, void* outputContext) {
  BitInput in(input, inputContext);
  OutputWindow out(output, outputContext);
  const int result = ExplodeBody(in, out);
  if (result == kExplodeOutputRefused) return result;
  if (!out.FlushRest() && result == kExplodeOk) return kExplodeOutputRefused;
  return result;
}

namespace Codecs {

namespace {

struct WholeInput {
  const uint8_t* data;
  size_t size;
  bool given;
};

// Hands the whole block over on the first request and reports the end on every later one.
size_t GiveWholeInput(void* context, const uint8_t** data) {
  auto* input = static_cast<WholeInput*>(context);
  if (input->given) return 0;
  input->given = true;
  *data = input->data;
  return input->size;
}

struct BoundedOutput {
  uint8_t* data;
  size_t capacity;
  size_t produced;
};

bool AppendBounded(void* context, const uint8_t* data, size_t count) {
  auto* output = static_cast<BoundedOutput*>(context);
  if (count > output->capacity - output->produced) return false;
  std::memcpy(output->data + output->produced, data, count);
  output->produced += count;
  return true;
}

}  // namespace

bool ExplodeDecompress(void* destination, size_t* length, const void* source, size_t sourceLength) {
  WholeInput input{static_cast<const uint8_t*>(source), sourceLength, false};
  BoundedOutput output{static_cast<uint8_t*>(destination), *length, 0};
  if (Explode(GiveWholeInput, &input, AppendBounded, &output) != kExplodeOk) return false;
  *length = output.produced;
  return true;
}

}  // namespace Codecs

}  // namespace System_ZComp
