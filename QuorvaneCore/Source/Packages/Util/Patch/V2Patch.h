// The new patch format: a sequence of {u32 tag, u32 size} chunks, among them "PTCH" (patch, source
// and target sizes), then "MD5_" (MD5 of the source and of the target), then "XFRM" (the transform
// type and its data).
#pragma once

#include <memory>

#include "Quorvane/Patch/Patch.h"

namespace Quorvane::Patch {

class V2Patch final : public Patch {
 public:
  // xfrmOffset and xfrmSize: the "XFRM" chunk, already checked to lie inside the patch.
  V2Patch(std::unique_ptr<PatchSource> source, const PatchChunkInfo& chunks, uint32_t xfrmOffset, uint32_t xfrmSize,
          uint32_t type);

  uint32_t GetSourceSize() const override { return chunks_.sourceSize; }
  uint32_t GetTargetSize() const override { return chunks_.targetSize; }
  uint32_t GetType() const override { return type_; }
  const char* GetFormatName() const override { return "v2patch"; }
  const uint8_t* GetTransformData(uint32_t* length) override;
  uint32_t GetTransformOffset() const override { return xfrmOffset_ + kXFRMHeadSize; }
  bool Apply(const void* source, size_t sourceLength, void* target, size_t targetCapacity) override;
  bool VerifySource(const void* source, size_t sourceLength, STL::String* errorText) override;

 private:
  std::unique_ptr<PatchSource> source_;
  PatchChunkInfo chunks_;
  uint32_t xfrmOffset_;
  uint32_t xfrmSize_;
  uint32_t type_;
};

// The new-format reader. Null with an empty errorText when the bytes hold no "PTCH" chunk (not
// this format); null with the reason when the patch is damaged. source is left alone on failure.
Patch* ReadV2Patch(std::unique_ptr<PatchSource>& source, STL::String* errorText);

}  // namespace Quorvane::Patch
