// Recognising a patch: the new format is tried first, the old one only when the bytes hold no
// "PTCH" chunk at all.
#include <limits>
#include <memory>

#include "LegacyPatch.h"
#include "V2Patch.h"
#include "Quorvane/Patch/Patch.h"
#include "Quorvane/Sys/Memory.h"

namespace Quorvane::Patch {

void* Patch::operator new(size_t size) { return QV_ALLOC(size); }
void Patch::operator delete(void* pointer) { QV_FREE(pointer); }

Patch* CreatePatch(PatchSource* source, STL::String* errorText) {
  std::unique_ptr<PatchSource> owned(source);
  STL::String localText;
  STL::String* text = errorText != nullptr ? errorText : &localText;
  text->clear();
  if (owned == nullptr) return nullptr;

  Patch* patch = ReadV2Patch(owned, text);
  if (patch == nullptr && text->empty()) patch = ReadLegacyPatch(owned, text);
  if (patch == nullptr && text->empty()) *text = "Unknown patch type!";
  return patch;
}

Patch* CreatePatchFromMemory(const void* patch, size_t length) {
  // Patch sizes are 32-bit in both formats.
  if (length > std::numeric_limits<uint32_t>::max()) return nullptr;
  STL::String discarded;
  return CreatePatch(PatchSource::FromMemory(patch, static_cast<uint32_t>(length)), &discarded);
}

}  // namespace Quorvane::Patch
