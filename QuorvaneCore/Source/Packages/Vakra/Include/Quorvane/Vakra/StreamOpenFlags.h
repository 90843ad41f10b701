// Flags of the stream openers, as the archive API passes them on.
#pragma once

#include <cstdint>

namespace System_Vakra::OpenFlag {

inline constexpr uint32_t kCreateAlways = 0x1;   // CreateFileStream: create or truncate, else create new
inline constexpr uint32_t kReadWrite = 0x4;      // disk file read and write; entry written through a writer
inline constexpr uint32_t kSerialize = 0x20;     // one mutex around every request
inline constexpr uint32_t kNoCache = 0x40;       // bypass the system's file cache
inline constexpr uint32_t kAlignCache = 0x80;    // aligned 1 MiB lines with a cache
inline constexpr uint32_t kInPlace = 0x200;      // entry rewritten in its place
inline constexpr uint32_t kUnsectored = 0x400;   // entry stored as it is, without sectors
inline constexpr uint32_t kStandaloneRepair = 0x800;
inline constexpr uint32_t kDetectPatchNow = 0x2000;  // run patch detection at open
inline constexpr uint32_t kWriteShared = 0x8000;     // disk file opened for writing too
inline constexpr uint32_t kEntryFilled = 0x10000;    // the entry fields and archive reference are in place
inline constexpr uint32_t kHeapSectorTable = 0x20000;  // the handler keeps a larger offset table on the heap

}  // namespace System_Vakra::OpenFlag
