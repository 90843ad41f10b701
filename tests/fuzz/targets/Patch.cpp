#include <algorithm>
#include <vector>

#include "Quorvane/Patch/Patch.h"
#include "fuzz/FuzzTargets.h"

namespace QuorvaneFuzz {

namespace {
// Sizes are claims of the patch: they are applied only up to what an input of this size could
// plausibly describe (a patch rarely grows a file more than a few dozen times), so that filling
// the buffers does not cost more than the parse. Larger claims are still parsed.
size_t MaxAppliedSize(size_t inputSize) { return std::min<size_t>(4u << 20, 4096 + 64 * inputSize); }
}  // namespace

int PatchParse(const uint8_t* data, size_t size) {
  Quorvane::Patch::Patch* patch = Quorvane::Patch::CreatePatchFromMemory(data, size);
  if (patch == nullptr) return 0;
  const uint32_t sourceSize = patch->GetSourceSize();
  const uint32_t targetSize = patch->GetTargetSize();
  (void)patch->GetType();
  QV_FUZZ_CHECK(patch->GetFormatName() != nullptr);
  uint32_t transformLength = 0;
  const uint8_t* transform = patch->GetTransformData(&transformLength);
  if (transform != nullptr) {
    volatile uint8_t sum = 0;  // every byte it claims is readable
    for (uint32_t i = 0; i < transformLength; ++i) sum = static_cast<uint8_t>(sum + transform[i]);
  }
  if (sourceSize <= MaxAppliedSize(size) && targetSize <= MaxAppliedSize(size)) {
    std::vector<uint8_t> source(sourceSize);
    for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<uint8_t>(i * 131);
    Quorvane::STL::String reason;
    patch->VerifySource(source.data(), source.size(), &reason);
    std::vector<uint8_t> target(targetSize);
    patch->Apply(source.data(), source.size(), target.data(), target.size());
  }
  delete patch;
  return 0;
}

}  // namespace QuorvaneFuzz
