/*
 * Reads the header of an old-format patch and applies the transform behind it. ReadLegacyPatch
 * loads and checks only the header, then hands the source and the header's values to the patch
 * object. The rest is loaded when GetTransformData asks for it. Apply checks the source's size and
 * CRC-32 before it picks a decoder by type, while VerifySource compares the CRC-32 alone.
 */
#include "LegacyPatch.h"

#include <zlib.h>

#include <cstring>

#include "BSDiff.h"
#include "Quorvane/Sys/ByteCursor.h"
#include "Quorvane/Sys/String.h"

namespace Quorvane::Patch {

namespace {

constexpr uint8_t kLegacyVersion = 4;

// The header's one-bit transform types; every other value (8 and 0 among them) is invalid.
uint32_t TypeFromBit(uint8_t bit) {
  switch (bit) {
    case 1: return kTypeCOPY;
    case 2: return kTypeBSDP;
    case 4: return kTypeBSD0;
    case 16: return kTypeCPOG;
    case 32: return kTypeCOUP;
    default: return 0;
  }
}

// crc32_z takes a size_t length, where crc32 would narrow it to 32 bits.
uint32_t SourceCRC(const void* source, size_t length) {
  return static_cast<uint32_t>(crc32_z(0, static_cast<const Bytef*>(source), length));
}

}  // namespace

Patch* ReadLegacyPatch(std::unique_ptr<PatchSource>& source, STL::String* errorText) {
  // The text must not be empty: CreatePatch replaces an empty one with its general message.
  auto fail = [errorText](const char* text) -> Patch* {
    if (errorText != nullptr) *errorText = text;
    return nullptr;
  };
  if (source->Size() < kLegacyHeaderSize || !source->Ensure(0, kLegacyHeaderSize)) {
    return fail("Failed to read old-style header - too short?");
  }
  Bytes::ByteCursor header(source->Data(), kLegacyHeaderSize);
  uint16_t headerSize = 0;
  uint8_t version = 0;
  uint8_t typeBit = 0;
  uint32_t sourceCRC = 0;
  uint32_t sourceSize = 0;
  uint32_t targetSize = 0;
  // The results need no check: these fields take 16 of the 24 bytes loaded above.
  header.ReadLE16(headerSize);
  header.ReadU8(version);
  header.ReadU8(typeBit);
  header.ReadLE32(sourceCRC);
  header.ReadLE32(sourceSize);
  header.ReadLE32(targetSize);
  if (headerSize != kLegacyHeaderSize) return fail("Old style patch - header size mismatch");
  if (version != kLegacyVersion) return fail("Old style patch - version mismatch");
  uint32_t type = TypeFromBit(typeBit);
  if (type == 0) return fail("Old style patch - Invalid flag for transform type");
  // Ownership moves only after every check has passed, so on failure the caller's unique_ptr still
  // holds the source.
  return new LegacyPatch(std::move(source), type, sourceCRC, sourceSize, targetSize);
}

LegacyPatch::LegacyPatch(std::unique_ptr<PatchSource> source, uint32_t type, uint32_t sourceCRC, uint32_t sourceSize,
                         uint32_t targetSize)
    : source_(std::move(source)), type_(type), sourceCRC_(sourceCRC), sourceSize_(sourceSize), targetSize_(targetSize) {}

// The length cannot wrap below zero, since ReadLegacyPatch refuses patches shorter than the
// header; a patch of exactly 24 bytes gives length 0. On null, *length is not written.
const uint8_t* LegacyPatch::GetTransformData(uint32_t* length) {
  const uint8_t* patch = source_->LoadAll();
  if (patch == nullptr) return nullptr;
  *length = source_->Size() - kLegacyHeaderSize;
  return patch + kLegacyHeaderSize;
}

bool LegacyPatch::Apply(const void* source, size_t sourceLength, void* target, size_t targetCapacity) {
  // These checks come first for every transform type, even those that do not read the source.
  if (targetCapacity < targetSize_ || sourceLength != sourceSize_) return false;
  if (SourceCRC(source, sourceLength) != sourceCRC_) return false;

  uint32_t transformLength = 0;
  const uint8_t* transform = GetTransformData(&transformLength);
  if (transform == nullptr) return false;
  switch (type_) {
    case kTypeBSDP:
      // The decoder gets the buffer's size, not targetSize_, and demands that the payload's own
      // target size equal it: a payload for 100 bytes fails with a 110-byte buffer.
      return ApplyBSDiff(transform, transformLength, target, targetCapacity, source, sourceLength);
    case kTypeBSD0:
      // A stored unpacked size of 1024 thus means a payload of 1000 bytes.
      return ApplyBSD0(transform, transformLength, kLegacyHeaderSize, target, targetCapacity, source, sourceLength);
    case kTypeCOPY:
      // The transform is the complete target: anything but an exact fit is a damaged patch.
      if (transformLength != targetCapacity) return false;
      // An empty target may come with a null pointer, which memcpy does not allow even for zero
      // bytes.
      if (transformLength != 0) std::memcpy(target, transform, transformLength);
      return true;
    default:
      // "CPOG" carries Ogg audio that only the installer decodes into the target, and "COUP" is
      // never applied.
      return false;
  }
}

bool LegacyPatch::VerifySource(const void* source, size_t sourceLength, STL::String* errorText) {
  uint32_t actual = SourceCRC(source, sourceLength);
  if (actual == sourceCRC_) return true;
  if (errorText != nullptr) {
    char text[96];
    String::Format(text, sizeof text, "(CRC mismatch: expected 0x%08x, actual 0x%08x.)", sourceCRC_, actual);
    *errorText = text;
  }
  return false;
}

}  // namespace Quorvane::Patch
