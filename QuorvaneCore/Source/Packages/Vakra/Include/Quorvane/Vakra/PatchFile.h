// Patch entries: an archive entry stored as a binary patch against a file of the same name in a
// lower-priority archive reads as the patched file. The two process-wide function pointers of
// the patch-file unit live here.
#pragma once

#include <cstdint>

#include "Quorvane/Vakra/FileHandle.h"

namespace Quorvane::Vakra {

// The 28-byte header in front of a patch entry's patch data.
inline constexpr uint32_t kPatchHeaderSize = 28;
inline constexpr uint32_t kPatchHeaderFlags = 0x80000000;

// Makes target (exactly targetSize bytes) from the base with the patch data. The base CRC32 is
// 0 when unknown.
using PatchApplyFunction = bool (*)(const uint8_t* patch, uint32_t patchSize, uint8_t* target, uint32_t targetSize,
                                    const uint8_t* base, uint32_t baseSize, uint32_t baseCRC32);

// The default: a patch object over the patch data, applied to the base.
bool ApplyPatchData(const uint8_t* patch, uint32_t patchSize, uint8_t* target, uint32_t targetSize,
                    const uint8_t* base, uint32_t baseSize, uint32_t baseCRC32);

// Installs the apply function (null restores the default) and returns the previous one.
PatchApplyFunction SetPatchApplyFunction(PatchApplyFunction apply);

// Called on the reading thread with every patched file a read builds, with a handle that holds
// a reference on the patch entry's stream for the duration of the call. The bytes are the
// reader's: a hook that keeps them copies them.
using PatchedFileHook = void (*)(const uint8_t* bytes, uint64_t size, System_Vakra::FileHandle* patchStream);

// Installs the hook (null removes it) and returns the previous one.
PatchedFileHook SetPatchedFileHook(PatchedFileHook hook);

}  // namespace Quorvane::Vakra
