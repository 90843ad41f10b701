// Flags an archive was opened or created with.
#pragma once

#include <cstdint>

namespace Quorvane::Vakra::ArchiveOpenFlag {

// The archive may be changed; created archives always have it.
inline constexpr uint32_t kWritable = 0x10;

}  // namespace Quorvane::Vakra::ArchiveOpenFlag
