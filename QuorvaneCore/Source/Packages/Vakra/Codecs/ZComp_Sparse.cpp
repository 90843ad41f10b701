// Sparse coding (type 0x20): the raw length as a big-endian u32, then control bytes. A control
// with bit 7 set is followed by (c & 0x7F) + 1 literal bytes; one with bit 7 clear stands for
// (c & 0x7F) + 3 zero bytes. Runs stop at the declared length, so the last may claim more.
#include <cstring>

#include "Quorvane/Sys/ByteOrder.h"
#include "ZCompCodecs.h"

namespace System_ZComp::Codecs {

namespace {

constexpr size_t kMaxLiteralRun = 128;
constexpr size_t kMinZeroRun = 3;
constexpr size_t kMaxZeroRun = 130;
constexpr uint8_t kLiteralControl = 0x80;

// Every write leaves at least one byte of the capacity free; the first that would not fails all.
class SparseWriter {
 public:
  SparseWriter(uint8_t* out, size_t capacity) : out_(out), capacity_(capacity) {}

  bool Put(const uint8_t* bytes, size_t count) {
    if (!ok_ || count >= capacity_ - position_) return ok_ = false;
    std::memcpy(out_ + position_, bytes, count);
    position_ += count;
    return true;
  }
  bool PutByte(uint8_t byte) { return Put(&byte, 1); }
  bool PutLiteralRun(const uint8_t* bytes, size_t count) {
    return PutByte(static_cast<uint8_t>(kLiteralControl | (count - 1))) && Put(bytes, count);
  }
  size_t Position() const { return position_; }
  bool Ok() const { return ok_; }

 private:
  uint8_t* out_;
  size_t capacity_;
  size_t position_ = 0;
  bool ok_ = true;
};

void WriteLiterals(SparseWriter& writer, const uint8_t* bytes, size_t count) {
  while (count > kMaxLiteralRun + 1) {
    writer.PutLiteralRun(bytes, kMaxLiteralRun);
    bytes += kMaxLiteralRun;
    count -= kMaxLiteralRun;
  }
  if (count == kMaxLiteralRun + 1) {
    writer.PutLiteralRun(bytes, 1);
    writer.PutLiteralRun(bytes + 1, kMaxLiteralRun);
  } else if (count > 0) {
    writer.PutLiteralRun(bytes, count);
  }
}

void WriteZeros(SparseWriter& writer, size_t count) {
  while (count > kMaxZeroRun + kMinZeroRun) {
    writer.PutByte(kMaxZeroRun - kMinZeroRun);
    count -= kMaxZeroRun;
  }
  // 131 to 133 zeros do not fit one control and would leave fewer than 3 for a second.
  if (count > kMaxZeroRun) {
    writer.PutByte(0);
    count -= kMinZeroRun;
  }
  writer.PutByte(static_cast<uint8_t>(count - kMinZeroRun));
}

size_t CountZeros(const uint8_t* bytes, size_t from, size_t end) {
  size_t i = from;
  while (i < end && bytes[i] == 0) ++i;
  return i - from;
}

}  // namespace

bool SparseCompress(void* destination, size_t* length, const void* source, size_t sourceLength, int) {
  if (*length <= 4 || sourceLength > UINT32_MAX) return false;
  const auto* in = static_cast<const uint8_t*>(source);
  SparseWriter writer(static_cast<uint8_t*>(destination), *length);
  uint8_t header[4];
  Quorvane::Bytes::StoreBE32(header, static_cast<uint32_t>(sourceLength));
  writer.Put(header, sizeof header);

  size_t position = 0;
  while (writer.Ok() && sourceLength - position >= 4) {
    // The literal part ends at the first run of three or more zeros, or at zeros that reach the end.
    size_t literalEnd = position;
    size_t zeros = 0;
    while (literalEnd < sourceLength) {
      if (in[literalEnd] != 0) {
        ++literalEnd;
        continue;
      }
      const size_t run = CountZeros(in, literalEnd, sourceLength);
      if (run >= kMinZeroRun || literalEnd + run == sourceLength) {
        zeros = run;
        break;
      }
      literalEnd += run;
    }
    WriteLiterals(writer, in + position, literalEnd - position);
    position = literalEnd;
    // One or two zeros at the very end are left to the tail.
    if (zeros >= kMinZeroRun) {
      WriteZeros(writer, zeros);
      position += zeros;
    }
  }

  const size_t rest = sourceLength - position;
  if (rest > 0 && writer.Ok()) {
    if (CountZeros(in, position, sourceLength) == rest) {
      writer.PutByte(kMaxZeroRun - kMinZeroRun);
    } else {
      writer.PutByte(0xFF);
      writer.Put(in + position, rest);
    }
  }
  if (!writer.Ok()) return false;
  *length = writer.Position();
  return true;
}

bool SparseDecompress(void* destination, size_t* length, const void* source, size_t sourceLength) {
  const auto* in = static_cast<const uint8_t*>(source);
  auto* out = static_cast<uint8_t*>(destination);
  if (sourceLength < 5) return false;
  const size_t declared = Quorvane::Bytes::LoadBE32(in);
  if (declared > *length) return false;

  size_t produced = 0;
  size_t i = 4;
  while (i < sourceLength) {
    const uint8_t control = in[i++];
    const size_t room = declared - produced;
    if (control & kLiteralControl) {
      size_t count = (control & 0x7F) + 1u;
      if (count > room) count = room;
      if (count > sourceLength - i) return false;
      std::memcpy(out + produced, in + i, count);
      i += count;
      produced += count;
    } else {
      size_t count = (control & 0x7F) + kMinZeroRun;
      if (count > room) count = room;
      std::memset(out + produced, 0, count);
      produced += count;
    }
  }
  // Runs that stop short of the declared length would leave bytes nobody wrote.
  if (produced != declared) return false;
  *length = declared;
  return true;
}

}  // namespace System_ZComp::Codecs
