// Processor figures for load sampling: the machine's tick counts from /proc/stat and this
// process's own processor time from getrusage.
#pragma once

#include <cstdint>

namespace Platform {

// Ticks of all processors together since boot, in clock ticks.
struct HostCpuTicks {
  uint64_t user = 0;
  uint64_t system = 0;  // with interrupt and stolen time
  uint64_t idle = 0;    // with time waiting for I/O
  uint64_t nice = 0;
};

// False, with errno set, when /proc/stat cannot be read or has no "cpu" line.
bool ReadHostCpuTicks(HostCpuTicks* ticks);
// User plus system time of the whole process, in microseconds; false with errno set on failure.
bool ReadProcessCpuMicroseconds(uint64_t* microseconds);
// Processors online, those the machine's tick counts add up (at least 1).
unsigned ProcessorCount();

}  // namespace Platform
