// Processor count, features and frequency, and the memory size.
#include <sched.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "Quorvane/Sys/Containers.h"
#include "Quorvane/Sys/System.h"
#include "System/TextFiles.h"

namespace Quorvane::System {

namespace {

// The processors this process may run on (its affinity mask), which is what sizing thread
// pools should count; empty when the mask cannot be read.
STL::Vector<int> AvailableProcessors() {
  // The kernel rejects a mask smaller than its own, so the size doubles from 1 to 64 sets until
  // the call succeeds.
  STL::Vector<int> processors;
  constexpr size_t kBitsPerSet = 8 * sizeof(cpu_set_t);
  for (size_t sets = 1; sets <= 64; sets *= 2) {
    STL::Vector<cpu_set_t> mask(sets);
    const size_t maskSize = sets * sizeof(cpu_set_t);
    CPU_ZERO_S(maskSize, mask.data());
    if (sched_getaffinity(0, maskSize, mask.data()) != 0) continue;  // too small for the kernel's mask
    for (size_t cpu = 0; cpu < sets * kBitsPerSet; ++cpu) {
      if (CPU_ISSET_S(cpu, maskSize, mask.data())) processors.push_back(static_cast<int>(cpu));
    }
    break;
  }
  return processors;
}

// Falls back to the number of processors online, then to 1, so the result is at least 1 and can be
// used as a divisor.
int CountLogical(const STL::Vector<int>& processors) {
  if (!processors.empty()) return static_cast<int>(processors.size());
  long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<int>(online) : 1;
}

using Core = std::pair<long, long>;  // package, core

// Processors that share a core report the same pair, and the set keeps it once: four processors
// with pairs (0,0), (0,0), (0,1) and (0,1) give two cores. The package is part of the key because
// core numbers can repeat between packages.
bool CoresFromSysfs(const STL::Vector<int>& processors, STL::Set<Core>& cores) {
  char path[128];
  for (int cpu : processors) {
    std::snprintf(path, sizeof path, "/sys/devices/system/cpu/cpu%d/topology/physical_package_id", cpu);
    long package = Detail::ReadNumberFile(path, -1);
    std::snprintf(path, sizeof path, "/sys/devices/system/cpu/cpu%d/topology/core_id", cpu);
    long core = Detail::ReadNumberFile(path, -1);
    // One unreadable processor fails the whole attempt, since a partial set would give too low a
    // count.
    if (package < 0 || core < 0) return false;
    cores.insert({package, core});
  }
  return !cores.empty();
}

// The value after the colon of a "name : value" line of /proc/cpuinfo.
const char* CpuinfoValue(const char* line, const char* name) {
  size_t length = std::strlen(name);
  if (std::strncmp(line, name, length) != 0) return nullptr;
  const char* colon = std::strchr(line + length, ':');
  return colon ? colon + 1 : nullptr;
}

// Each processor has a block of lines that ends with a blank one. The values are gathered line by
// line, and flush records the core when the block ends.
bool CoresFromCpuinfo(const STL::Vector<int>& processors, STL::Set<Core>& cores) {
  FILE* file = std::fopen("/proc/cpuinfo", "re");
  if (file == nullptr) return false;
  STL::Set<int> wanted(processors.begin(), processors.end());
  char line[512];
  long processor = -1, package = -1, core = -1;
  auto flush = [&] {
    // A block counts only if all three values were present and the processor is one this process
    // may use.
    if (processor >= 0 && package >= 0 && core >= 0 && wanted.count(static_cast<int>(processor))) {
      cores.insert({package, core});
    }
    // Resetting keeps one block's values from leaking into the next when a line is absent.
    processor = package = core = -1;
  };
  while (std::fgets(line, sizeof line, file) != nullptr) {
    const char* value;
    if (line[0] == '\n') {
      flush();
    } else if ((value = CpuinfoValue(line, "processor")) != nullptr) {
      processor = std::strtol(value, nullptr, 10);
    } else if ((value = CpuinfoValue(line, "physical id")) != nullptr) {
      package = std::strtol(value, nullptr, 10);
    } else if ((value = CpuinfoValue(line, "core id")) != nullptr) {
      core = std::strtol(value, nullptr, 10);
    }
  }
  // Records the last block when no blank line follows it.
  flush();
  std::fclose(file);
  return !cores.empty();
}

// Distinct cores among the available processors; 0 when the topology is unknown.
int CountPhysical(const STL::Vector<int>& processors) {
  STL::Set<Core> cores;
  if (CoresFromSysfs(processors, cores)) return static_cast<int>(cores.size());
  // The first attempt may have inserted some cores before it failed.
  cores.clear();
  if (CoresFromCpuinfo(processors, cores)) return static_cast<int>(cores.size());
  return 0;
}

struct ProcessorCounts {
  int physical;
  int logical;
};

// Both counts come from the same processor list and are worked out once, on the first call. A
// later change of the affinity mask is not seen.
const ProcessorCounts& Counts() {
  static const ProcessorCounts counts = [] {
    STL::Vector<int> processors = AvailableProcessors();
    return ProcessorCounts{CountPhysical(processors), CountLogical(processors)};
  }();
  return counts;
}

// On processors other than x86 no bit is set.
uint32_t DetectFeatures() {
  uint32_t bits = 0;
#if defined(__x86_64__) || defined(__i386__)
  // Fills in the data that __builtin_cpu_supports reads; it is required when this runs before the
  // constructors have.
  __builtin_cpu_init();
  if (__builtin_cpu_supports("mmx")) bits |= kCpuMMX;
  if (__builtin_cpu_supports("sse")) bits |= kCpuSSE;
  if (__builtin_cpu_supports("sse2")) bits |= kCpuSSE2;
  if (__builtin_cpu_supports("sse3")) bits |= kCpuSSE3;
  // Tests SSE4.1 alone; SSE4.2 is not looked at.
  if (__builtin_cpu_supports("sse4.1")) bits |= kCpuSSE4;
#endif
  return bits;
}

// The frequency the kernel reports for the first processor: its maximum when the frequency
// driver is there, else the "cpu MHz" line.
uint64_t ReadFrequency() {
  long kilohertz = Detail::ReadNumberFile("/sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq", 0);
  // The file is in kilohertz: 3600000 becomes 3600000000 Hz.
  if (kilohertz > 0) return static_cast<uint64_t>(kilohertz) * 1000u;
  FILE* file = std::fopen("/proc/cpuinfo", "re");
  if (file == nullptr) return 0;
  uint64_t hertz = 0;
  char line[512];
  while (hertz == 0 && std::fgets(line, sizeof line, file) != nullptr) {
    const char* value = CpuinfoValue(line, "cpu MHz");
    if (value == nullptr) continue;
    double megahertz = std::strtod(value, nullptr);
    // Values outside the range are skipped and the next line is tried. Adding 0.5 rounds to the
    // nearest hertz: 2400.5 MHz gives 2400500000.
    if (megahertz > 0 && megahertz < 1e7) hertz = static_cast<uint64_t>(megahertz * 1e6 + 0.5);
  }
  std::fclose(file);
  return hertz;
}

}  // namespace

// Counts cores rather than hardware threads, and uses the logical count when the topology is
// unknown.
int GetCpuCount() {
  const ProcessorCounts& counts = Counts();
  return counts.physical > 0 ? counts.physical : counts.logical;
}

uint32_t GetCpuFeatures() {
  static const uint32_t features = DetectFeatures();
  return features;
}

// Filled on the first call and copied out afterwards. The pointer must not be null.
bool GetCpuInfo(CpuInfo* out) {
  static const CpuInfo info{1, GetCpuFeatures(), static_cast<uint32_t>(GetCpuCount()),
                            static_cast<uint32_t>(Counts().logical)};
  *out = info;
  return true;
}

// Reads the files again on each call, unlike the counts and features; 0 means unknown.
uint64_t GetCpuFrequency() { return ReadFrequency(); }

// Returns 0 when either value is unavailable or the product overflows. For example, 4194304 pages
// of 4096 bytes are 17179869184 bytes.
int64_t GetPhysicalMemory() {
  long pages = sysconf(_SC_PHYS_PAGES);
  long pageSize = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || pageSize <= 0) return 0;
  int64_t bytes = 0;
  if (__builtin_mul_overflow(static_cast<int64_t>(pages), static_cast<int64_t>(pageSize), &bytes)) return 0;
  return bytes;
}

int GetProcessId() { return static_cast<int>(getpid()); }

}  // namespace Quorvane::System
