// The old patch format: a 24-byte header {u16 header size 24, u8 version 4, u8 transform type bit,
// u32 source CRC-32, u32 source size, u32 target size, 8 bytes not interpreted}, then the
// transform data up to the end of the patch.
#pragma once

#include <memory>

#include "Quorvane/Patch/Patch.h"

namespace Quorvane::Patch {

class LegacyPatch final : public Patch {
 public:
  LegacyPatch(std::unique_ptr<PatchSource> source, uint32_t type, uint32_t sourceCRC, uint32_t sourceSize,
              uint32_t targetSize);

  uint32_t GetSourceSize() const override { return sourceSize_; }
  uint32_t GetTargetSize() const override { return targetSize_; }
  uint32_t GetType() const override { return type_; }
  const char* GetFormatName() const override { return "legacy"; }
  const uint8_t* GetTransformData(uint32_t* length) override;
  uint32_t GetTransformOffset() const override { return kLegacyHeaderSize; }
  bool Apply(const void* source, size_t sourceLength, void* target, size_t targetCapacity) override;
  bool VerifySource(const void* source, size_t sourceLength, STL::String* errorText) override;

 private:
  std::unique_ptr<PatchSource> source_;
  uint32_t type_;
  uint32_t sourceCRC_;
  uint32_t sourceSize_;
  uint32_t targetSize_;
};

// The old-format reader. On failure null with the reason in errorText, and source left alone.
Patch* ReadLegacyPatch(std::unique_ptr<PatchSource>& source, STL::String* errorText);

}  // namespace Quorvane::Patch
