// The repair steps behind repair on demand: mark a damaged range of a streamed container remote
// so that it is downloaded again, then read it again. Every step is written to the repair log.
// Nothing is ever substituted: a range that cannot be fetched again stays a failure.
#pragma once

#include <cstdint>

namespace System_Vakra {
class FileHandle;
struct IOStream;
}  // namespace System_Vakra

namespace Quorvane::Vakra {

inline constexpr const char* kRepairLogName = "Logs/repair-on-demand.log";
inline constexpr int kRepairLogSlot = 0;
inline constexpr int kRepairReadAttempts = 3;

// True when the range of the container was marked remote.
bool RepairSection(const System_Vakra::FileHandle* container, uint64_t offset, uint32_t length);

// Marks the range remote, then reads it into the buffer up to three times until its MD5 equals
// the expected one; true on the first match.
bool RepairAndVerifySection(const System_Vakra::FileHandle* container, void* buffer, uint64_t offset,
                            uint32_t length, const uint8_t expectedMd5[16]);

// The section repair of an entry stream: marks the section (container offset, length) and the
// entry's raw-chunk digest list remote, then reads the section into the buffer again, up to three
// times, through the entry handler's source (which checks raw-chunk MD5s where the entry has
// them). False when either mark fails.
bool RepairStreamSection(System_Vakra::IOStream* stream, void* buffer, uint64_t offset, uint32_t length);

// Appends a line to the repair log.
void RepairLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace Quorvane::Vakra
