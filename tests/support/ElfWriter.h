// Writes minimal ELF files for tests and fuzz seeds: a header, the section data, a names section
// and the section header table, in either width and byte order.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace QuorvaneTest {

// Sections in order after the null section; the names section comes last.
std::string ElfWithSections(bool is64, bool bigEndian, const std::vector<std::pair<std::string, std::string>>& sections);

// Offsets in the ELF header of the section header table's offset, entry size, count and names index.
inline size_t ElfTableOffsetField(bool is64) { return is64 ? 40 : 32; }
inline size_t ElfEntrySizeField(bool is64) { return is64 ? 58 : 46; }
inline size_t ElfCountField(bool is64) { return is64 ? 60 : 48; }
inline size_t ElfNamesIndexField(bool is64) { return is64 ? 62 : 50; }

}  // namespace QuorvaneTest
