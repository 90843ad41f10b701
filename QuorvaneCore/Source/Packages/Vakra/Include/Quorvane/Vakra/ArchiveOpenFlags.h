// Flags an archive was opened or created with.
#pragma once

#include <cstdint>

namespace Quorvane::Vakra::ArchiveOpenFlag {

// The archive may be changed; created archives always have it.
inline constexpr uint32_t kWritable = 0x10;
inline constexpr uint32_t kNoScan = 0x8;  // the header must be at the start (after user data)
inline constexpr uint32_t kLastValidHeader = 0x20;  // scan the whole container, take the last header
inline constexpr uint32_t kUseExtendedTables = 0x400;  // read-only: look files up in the HET and BET
inline constexpr uint32_t kLoadTablesAtOpen = 0x800;
inline constexpr uint32_t kKeepContainerSize = 0x4000;  // never cut the container after writing
inline constexpr uint32_t kContainerPassThrough = 0x8000;  // handed to the container's open

}  // namespace Quorvane::Vakra::ArchiveOpenFlag
