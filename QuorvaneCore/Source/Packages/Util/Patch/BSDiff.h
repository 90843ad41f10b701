// The two transform decoders behind Patch::Apply. A BSDIFF40 payload here keeps the signature and
// the add/copy/seek control scheme of bsdiff, but its blocks are stored raw and its numbers are
// 32-bit sign-magnitude values; a "BSD0" payload is such a payload packed with zero runs.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Quorvane::Patch {

inline constexpr size_t kBSDiffHeaderSize = 32;

// Builds exactly targetLength bytes of target from the source. False when the payload is
// damaged, its target size is not targetLength, or it does not consume its three blocks exactly.
bool ApplyBSDiff(const void* payload, size_t payloadLength, void* target, size_t targetLength, const void* source,
                 size_t sourceLength);

// Expands zero-run packed data into a BSDIFF40 payload for a target of targetLength bytes. The
// stored unpacked size counts the old format's patch header too: pass its size (24) as
// headerAdjustment for old-format patches, 0 for new-format ones. The size is checked against
// the payload's own header and bounded by targetLength before anything is allocated. Null on
// damaged data (a literal run cut short, an output the runs do not fill); otherwise a block from
// the core allocator, which the caller frees with Memory::Free.
uint8_t* ExpandBSD0(const void* packed, size_t packedLength, uint32_t headerAdjustment, size_t targetLength,
                    size_t* expandedLength);

// ExpandBSD0, then ApplyBSDiff over the expanded payload, which is freed on every path.
bool ApplyBSD0(const void* packed, size_t packedLength, uint32_t headerAdjustment, void* target, size_t targetLength,
               const void* source, size_t sourceLength);

}  // namespace Quorvane::Patch
