// MD5 of sixteen (or thirty-two) messages of one length at once, on the processor's 512-bit vector
// instructions.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Quorvane/Sys/Hash.h"

namespace Quorvane::Hash::Detail {

inline constexpr size_t kMD5Lanes = 16;

// True when the processor has the 512-bit foundation instructions and the system saves their
// registers.
bool HaveMD5Lanes();
// digests[i] = MD5 of the length bytes at data[i], for kMD5Lanes messages. Only to be called when
// HaveMD5Lanes() is true.
void MD5LaneGroup(uint8_t (*digests)[kMD5DigestSize], const void* const* data, size_t length);
// The same for two groups, 2 * kMD5Lanes messages, in little more time than one.
void MD5LaneGroupPair(uint8_t (*digests)[kMD5DigestSize], const void* const* data, size_t length);

}  // namespace Quorvane::Hash::Detail
