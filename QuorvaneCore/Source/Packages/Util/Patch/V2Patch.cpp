/*
 * Turns a chunked patch into a V2Patch object and applies it. ReadV2Patch finds the XFRM chunk,
 * checks its head and declared size, and passes ownership of the patch bytes to the object. Apply
 * then chooses by the type word between a plain copy and the BSDiff routines, which read the
 * transform data in place. A caller who wants the source checked first has to call VerifySource
 * before Apply.
 */
#include "V2Patch.h"

#include <cstring>

#include "BSDiff.h"
#include "Quorvane/Sys/ByteCursor.h"
#include "Quorvane/Sys/Hash.h"

namespace Quorvane::Patch {

namespace {

// Appends two digits per byte, high half first, so 0x3F becomes "3F"; text already in the string
// stays.
void AppendHex(STL::String* text, const uint8_t* digest) {
  static const char kDigits[] = "0123456789ABCDEF";
  for (size_t i = 0; i < Hash::kMD5DigestSize; ++i) {
    text->push_back(kDigits[digest[i] >> 4]);
    text->push_back(kDigits[digest[i] & 15]);
  }
}

}  // namespace

Patch* ReadV2Patch(std::unique_ptr<PatchSource>& source, STL::String* errorText) {
  auto fail = [errorText](const char* text) -> Patch* {
    if (errorText != nullptr) *errorText = text;
    return nullptr;
  };
  PatchChunkInfo chunks;
  if (!ReadPatchChunks(source.get(), &chunks, errorText)) return nullptr;

  // xfrm goes in as the place to start searching, the MD5 chunk, and comes back as the offset of
  // the chunk found.
  uint32_t xfrm = chunks.md5Offset;
  if (!FindChunk(source.get(), kChunkXFRM, &xfrm)) return fail("New style patch - couldn't find transform chunk");
  if (!source->Ensure(xfrm, kXFRMHeadSize)) return fail("New style patch - transform chunk is truncated");
  Bytes::ByteCursor head(source->Data() + xfrm, kXFRMHeadSize);
  uint32_t tag = 0;
  uint32_t size = 0;
  uint32_t type = 0;
  head.ReadLE32(tag);
  head.ReadLE32(size);
  head.ReadLE32(type);
  // The transform data is used in place, so the whole chunk must lie inside the patch.
  if (size < kXFRMHeadSize || static_cast<uint64_t>(xfrm) + size > source->Size()) {
    // The size counts the head too. The sum is made in 64 bits, because an offset plus a size near
    // 4 GiB would wrap in 32 bits and pass the test.
    return fail("New style patch - transform chunk size is invalid");
  }
  // An unknown type word is accepted here and fails when the patch is applied.
  return new V2Patch(std::move(source), chunks, xfrm, size, type);
}

V2Patch::V2Patch(std::unique_ptr<PatchSource> source, const PatchChunkInfo& chunks, uint32_t xfrmOffset,
                 uint32_t xfrmSize, uint32_t type)
    : source_(std::move(source)), chunks_(chunks), xfrmOffset_(xfrmOffset), xfrmSize_(xfrmSize), type_(type) {}

const uint8_t* V2Patch::GetTransformData(uint32_t* length) {
  uint32_t offset = xfrmOffset_ + kXFRMHeadSize;
  // Cannot wrap below zero, since ReadV2Patch refuses a chunk smaller than its head.
  uint32_t count = xfrmSize_ - kXFRMHeadSize;
  // On failure *length is left unset, so callers must test the pointer first.
  if (!source_->Ensure(offset, count)) return nullptr;
  *length = count;
  return source_->Data() + offset;
}

bool V2Patch::Apply(const void* source, size_t sourceLength, void* target, size_t targetCapacity) {
  // Neither the source's MD5 (that is VerifySource) nor the sizes in "PTCH" are checked here.
  if (type_ == kTypeCOPY) {
    // The target is the source unchanged.
    if (targetCapacity != sourceLength) return false;
    // An empty source may come with null pointers, which memcpy does not allow even for zero
    // bytes.
    if (sourceLength != 0) std::memcpy(target, source, sourceLength);
    return true;
  }
  if (type_ != kTypeBSDP && type_ != kTypeBSD0) return false;

  uint32_t transformLength = 0;
  const uint8_t* transform = GetTransformData(&transformLength);
  if (transform == nullptr) return false;
  if (type_ == kTypeBSDP) return ApplyBSDiff(transform, transformLength, target, targetCapacity, source, sourceLength);

  return ApplyBSD0(transform, transformLength, 0, target, targetCapacity, source, sourceLength);
}

bool V2Patch::VerifySource(const void* source, size_t sourceLength, STL::String* errorText) {
  uint8_t actual[Hash::kMD5DigestSize];
  Hash::MD5(actual, source, sourceLength);
  if (std::memcmp(actual, chunks_.sourceMD5, sizeof actual) == 0) return true;
  if (errorText != nullptr) {
    // assign drops any earlier text; the appends that follow build on it.
    errorText->assign("(MD5 mismatch: expected 0x");
    AppendHex(errorText, chunks_.sourceMD5);
    errorText->append(", actual 0x");
    AppendHex(errorText, actual);
    errorText->append(".)");
  }
  return false;
}

}  // namespace Quorvane::Patch
