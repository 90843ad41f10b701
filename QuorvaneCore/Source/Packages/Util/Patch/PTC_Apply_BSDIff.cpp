// Applying BSDIFF40 payloads (raw blocks, 32-bit sign-magnitude numbers) and expanding the
// zero-run packed "BSD0" form into one.
#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

#include "BSDiff.h"
#include "Quorvane/Sys/ByteCursor.h"
#include "Quorvane/Sys/Memory.h"

namespace Quorvane::Patch {

namespace {

constexpr char kSignature[8] = {'B', 'S', 'D', 'I', 'F', 'F', '4', '0'};
constexpr size_t kTripleSize = 12;
constexpr size_t kLongestRun = 128;

// Bit 31 is the sign, bits 0-30 the magnitude.
int64_t SignMagnitude(uint32_t word) {
  int64_t magnitude = word & 0x7FFFFFFF;
  return (word & 0x80000000u) != 0 ? -magnitude : magnitude;
}

bool ReadNumber(Bytes::ByteCursor& cursor, int64_t* value) {
  uint32_t word = 0;
  if (!cursor.ReadLE32(word)) return false;
  *value = SignMagnitude(word);
  return true;
}

struct PayloadHeader {
  int64_t controlLength = 0;
  int64_t diffLength = 0;
  int64_t targetSize = 0;
};

// The signature and the three lengths; each length sits in the low half of an 8-byte field whose
// high half is not read.
bool ReadPayloadHeader(const void* payload, size_t length, PayloadHeader* header) {
  Bytes::ByteCursor cursor(payload, length);
  const uint8_t* signature = cursor.Take(sizeof kSignature);
  if (signature == nullptr || std::memcmp(signature, kSignature, sizeof kSignature) != 0) return false;
  return ReadNumber(cursor, &header->controlLength) && cursor.Skip(4) && ReadNumber(cursor, &header->diffLength) &&
         cursor.Skip(4) && ReadNumber(cursor, &header->targetSize) && cursor.Skip(4) && header->controlLength >= 0 &&
         header->diffLength >= 0;
}

// The payload must be for this target. Every control triple but the last advances the target,
// so a control block of more than targetLength + 1 triples is damaged (bsdiff never writes one);
// the bound also caps what a packed payload may expand to.
bool HeaderFitsTarget(const PayloadHeader& header, size_t targetLength) {
  return static_cast<uint64_t>(header.targetSize) == targetLength &&
         static_cast<uint64_t>(header.controlLength) <= kTripleSize * (static_cast<uint64_t>(targetLength) + 1);
}

// target = diff + source, byte by byte modulo 256; kept apart so that it vectorises.
void AddBytes(uint8_t* target, const uint8_t* diff, const uint8_t* source, size_t count) {
  for (size_t i = 0; i < count; ++i) target[i] = static_cast<uint8_t>(diff[i] + source[i]);
}

// The add step: count diff bytes, each added to the source byte at sourcePosition + i when that
// lies inside the source; bytes whose source position is outside keep the diff byte alone.
void AddFromSource(uint8_t* target, const uint8_t* diff, size_t count, const uint8_t* source, size_t sourceLength,
                   int64_t sourcePosition) {
  int64_t length = static_cast<int64_t>(count);
  int64_t sourceEnd = static_cast<int64_t>(sourceLength);
  int64_t first = sourcePosition < 0 ? std::min(length, -sourcePosition) : 0;
  int64_t last = sourcePosition >= sourceEnd ? first : std::max(first, std::min(length, sourceEnd - sourcePosition));
  if (first > 0) std::memcpy(target, diff, static_cast<size_t>(first));
  if (last > first) {
    AddBytes(target + first, diff + first, source + (sourcePosition + first), static_cast<size_t>(last - first));
  }
  if (length > last) std::memcpy(target + last, diff + last, static_cast<size_t>(length - last));
}

// Decodes runs from the cursor until output is full or the data ends; false when a literal run
// is cut short by the end of the data. A run longer than the space left is cut to fit.
bool DecodeRuns(Bytes::ByteCursor& in, uint8_t* output, size_t outputLength, size_t* produced) {
  static const uint8_t kZeros[kLongestRun] = {};
  uint8_t* out = output;
  uint8_t* const end = output + outputLength;
  // While a whole longest run fits both ways, every run moves 128 bytes, from the data or from
  // zeros, and only the run's own length counts; the rest is overwritten by the next run.
  while (static_cast<size_t>(end - out) >= kLongestRun && in.Remaining() > kLongestRun) {
    const uint8_t* at = in.Current();
    uint8_t control = at[0];
    size_t length = (control & 0x7F) + 1u;
    bool literal = (control & 0x80) != 0;
    std::memcpy(out, literal ? at + 1 : kZeros, kLongestRun);
    in.Skip(1 + (literal ? length : 0));
    out += length;
  }
  uint8_t control = 0;
  while (out < end && in.ReadU8(control)) {
    size_t length = std::min<size_t>((control & 0x7F) + 1u, static_cast<size_t>(end - out));
    if ((control & 0x80) != 0) {
      if (!in.ReadBytes(out, length)) return false;
    } else {
      std::memset(out, 0, length);
    }
    out += length;
  }
  *produced = static_cast<size_t>(out - output);
  return true;
}

// An expansion is written once, front to back, right after it is allocated; with 4 KiB pages the
// page faults of a large one cost more than the decoding. Huge pages are only asked for (the
// system may decline) and only where there are several of them to gain.
void AdviseHugePages(void* block, size_t size) {
  constexpr uintptr_t kPage = 4096;
  constexpr size_t kWorthIt = size_t{8} << 20;
  if (size < kWorthIt) return;
  uintptr_t start = (reinterpret_cast<uintptr_t>(block) + kPage - 1) & ~(kPage - 1);
  uintptr_t end = (reinterpret_cast<uintptr_t>(block) + size) & ~(kPage - 1);
  madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
}

}  // namespace

bool ApplyBSDiff(const void* payload, size_t payloadLength, void* target, size_t targetLength, const void* source,
                 size_t sourceLength) {
  PayloadHeader header;
  if (!ReadPayloadHeader(payload, payloadLength, &header) || !HeaderFitsTarget(header, targetLength)) return false;
  uint64_t blocksEnd = kBSDiffHeaderSize + static_cast<uint64_t>(header.controlLength) +
                       static_cast<uint64_t>(header.diffLength);
  if (blocksEnd > payloadLength) return false;

  const auto* bytes = static_cast<const uint8_t*>(payload);
  size_t diffStart = kBSDiffHeaderSize + static_cast<size_t>(header.controlLength);
  Bytes::ByteCursor control(bytes + kBSDiffHeaderSize, static_cast<size_t>(header.controlLength));
  Bytes::ByteCursor diff(bytes + diffStart, static_cast<size_t>(header.diffLength));
  Bytes::ByteCursor extra(bytes + blocksEnd, payloadLength - static_cast<size_t>(blocksEnd));

  auto* out = static_cast<uint8_t*>(target);
  const auto* old = static_cast<const uint8_t*>(source);
  const int64_t targetSize = header.targetSize;
  int64_t targetPosition = 0;
  int64_t sourcePosition = 0;
  while (targetPosition < targetSize) {
    int64_t addLength = 0;
    int64_t copyLength = 0;
    int64_t seek = 0;
    if (!ReadNumber(control, &addLength) || !ReadNumber(control, &copyLength) || !ReadNumber(control, &seek)) {
      return false;
    }
    if (addLength < 0 || addLength > targetSize - targetPosition) return false;
    const uint8_t* added = diff.Take(static_cast<size_t>(addLength));
    if (added == nullptr) return false;
    AddFromSource(out + targetPosition, added, static_cast<size_t>(addLength), old, sourceLength, sourcePosition);
    targetPosition += addLength;
    sourcePosition += addLength;

    if (copyLength < 0 || copyLength > targetSize - targetPosition) return false;
    const uint8_t* copied = extra.Take(static_cast<size_t>(copyLength));
    if (copied == nullptr) return false;
    if (copyLength > 0) std::memcpy(out + targetPosition, copied, static_cast<size_t>(copyLength));
    targetPosition += copyLength;
    sourcePosition += seek;
  }
  // Bytes left over in any block mean the payload is not what it claims.
  return control.Offset() == control.Size() && diff.Offset() == diff.Size() && extra.Offset() == extra.Size();
}

uint8_t* ExpandBSD0(const void* packed, size_t packedLength, uint32_t headerAdjustment, size_t targetLength,
                    size_t* expandedLength) {
  Bytes::ByteCursor in(packed, packedLength);
  uint32_t storedSize = 0;
  if (!in.ReadLE32(storedSize) || storedSize < headerAdjustment) return nullptr;
  const size_t size = storedSize - headerAdjustment;

  // Bound the size before allocating: the payload's own header, decoded from the first runs,
  // must fit the target and describe exactly this size. A payload that applies consumes its
  // diff and extra blocks exactly, so together they are the target's size.
  uint8_t head[kBSDiffHeaderSize];
  size_t produced = 0;
  Bytes::ByteCursor peek = in;
  if (size < kBSDiffHeaderSize || !DecodeRuns(peek, head, sizeof head, &produced) || produced != sizeof head) {
    return nullptr;
  }
  PayloadHeader header;
  if (!ReadPayloadHeader(head, sizeof head, &header) || !HeaderFitsTarget(header, targetLength) ||
      size != kBSDiffHeaderSize + static_cast<uint64_t>(header.controlLength) + targetLength ||
      size > kLongestRun * static_cast<uint64_t>(in.Remaining())) {
    return nullptr;
  }

  auto* output = static_cast<uint8_t*>(Memory::AllocateTagged(size, 0, "PTC_Apply_BSDIff", __LINE__, ""));
  AdviseHugePages(output, size);
  if (!DecodeRuns(in, output, size, &produced) || produced != size) {
    Memory::Free(output);
    return nullptr;
  }
  *expandedLength = size;
  return output;
}

bool ApplyBSD0(const void* packed, size_t packedLength, uint32_t headerAdjustment, void* target, size_t targetLength,
               const void* source, size_t sourceLength) {
  size_t payloadLength = 0;
  std::unique_ptr<uint8_t, decltype(&Memory::Free)> payload(
      ExpandBSD0(packed, packedLength, headerAdjustment, targetLength, &payloadLength), &Memory::Free);
  return payload != nullptr && ApplyBSDiff(payload.get(), payloadLength, target, targetLength, source, sourceLength);
}

}  // namespace Quorvane::Patch
