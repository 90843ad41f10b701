// Writes small Mach-O files for tests: thin 32- or 64-bit slices in either byte order with named
// sections, and universal files around slices, for the architectures the local tools cannot make.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace QuorvaneTest {

struct MachOSectionFixture {
  std::string segment;  // cut to 16 characters
  std::string section;  // cut to 16 characters
  std::string data;
};

inline constexpr uint32_t kCpuPowerPC = 18;
inline constexpr uint32_t kCpuX86 = 7;
inline constexpr uint32_t kCpuX86_64 = 0x01000007;
inline constexpr uint32_t kCpuArm64 = 0x0100000C;

// One slice: the header, an unrelated load command, then one segment command for each run of
// sections with the same segment name, then the section data. Offsets are slice-relative.
std::string MachOThin(bool is64, bool bigEndian, uint32_t cpuType, const std::vector<MachOSectionFixture>& sections);

// A universal file: fat header and entries (big-endian), each slice at a 4096-byte boundary.
std::string MachOFat(const std::vector<std::pair<uint32_t, std::string>>& slices);

// Offsets inside a slice made by MachOThin, for tests that damage it.
inline constexpr size_t kMachOFirstCommandOffset32 = 28;
inline constexpr size_t kMachOFirstCommandOffset64 = 32;
inline constexpr size_t kMachOFillerCommandSize = 24;

}  // namespace QuorvaneTest
