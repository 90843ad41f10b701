// The SHA-1 block transforms: the portable one and the one on the processor's SHA instructions.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Quorvane::Hash::Detail {

void SHA1BlocksPortable(uint32_t* state, const uint8_t* blocks, size_t count);

// True when the processor has the SHA extensions (and the SSSE3/SSE4.1 they lean on).
bool HaveSHA1Instructions();
// Only to be called when HaveSHA1Instructions() is true.
void SHA1BlocksInstructions(uint32_t* state, const uint8_t* blocks, size_t count);

}  // namespace Quorvane::Hash::Detail
