/*
 * Reads processor figures from the kernel on each call and keeps nothing between calls. The tick
 * counts are running totals, so a load figure needs the difference between two readings.
 */
#include "Platform/Idle/HostLoad.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>

namespace Platform {

bool ReadHostCpuTicks(HostCpuTicks* ticks) {
  FILE* file = std::fopen("/proc/stat", "re");
  if (file == nullptr) return false;
  char line[512];
  bool found = false;
  // The line for all processors comes first in /proc/stat, so the loop normally stops before the
  // lines of the single processors.
  while (!found && std::fgets(line, sizeof line, file) != nullptr) {
    uint64_t v[8] = {};
    // user nice system idle iowait irq softirq steal; kernels before 2.6.11 give fewer.
    const int count = std::sscanf(line, "cpu %" SCNu64 " %" SCNu64 " %" SCNu64 " %" SCNu64 " %" SCNu64 " %" SCNu64
                                        " %" SCNu64 " %" SCNu64,
                                  &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7]);
    // Four fields are enough; the ones an older kernel lacks stay 0 and add nothing to the sums
    // below.
    if (count < 4) continue;
    ticks->user = v[0];
    ticks->nice = v[1];
    ticks->system = v[2] + v[5] + v[6] + v[7];
    ticks->idle = v[3] + v[4];
    found = true;
  }
  std::fclose(file);
  // Reaching the end of the file sets no errno, so the promised one is set here, after the close.
  if (!found) errno = ENODATA;
  return found;
}

bool ReadProcessCpuMicroseconds(uint64_t* microseconds) {
  struct rusage usage {};
  if (getrusage(RUSAGE_SELF, &usage) != 0) return false;
  auto toMicroseconds = [](const timeval& t) {
    // 2 s and 500000 µs give 2500000.
    return static_cast<uint64_t>(t.tv_sec) * 1000000u + static_cast<uint64_t>(t.tv_usec);
  };
  *microseconds = toMicroseconds(usage.ru_utime) + toMicroseconds(usage.ru_stime);
  return true;
}

unsigned ProcessorCount() {
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  // sysconf returns -1 on failure, which becomes 1 here, so callers can divide by the result.
  return online > 0 ? static_cast<unsigned>(online) : 1u;
}

}  // namespace Platform
