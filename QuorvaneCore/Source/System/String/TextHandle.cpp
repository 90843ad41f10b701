/*
 * Reference-counted text whose count and characters share one block, so a single free ends both. A
 * new block starts with a count of 1 for its creator; the release that reaches zero frees it.
 */
#include "Quorvane/Sys/TextHandle.h"

#include <cstdlib>

#include "Quorvane/Sys/Memory.h"

namespace Quorvane::String::Detail {

static_assert(sizeof(SharedText) + 1 <= 8, "the block's header and zero fit in the 8 extra bytes");

SharedText* NewSharedText(const char* text) {
  if (text == nullptr) text = "";
  const size_t length = std::strlen(text);
  auto* block = static_cast<SharedText*>(
      Memory::Allocate(length + 8, 0, Memory::kCoreTagFile, Memory::kCoreTagLine, ""));
  block->count = 1;
  std::memcpy(block->Characters(), text, length + 1);
  return block;
}

void ReleaseSharedText(SharedText* block) {
  if (block != nullptr && --block->count == 0) std::free(block);
}

}  // namespace Quorvane::String::Detail
