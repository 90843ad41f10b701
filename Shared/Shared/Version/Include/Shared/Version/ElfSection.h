// Finds and reads a named section of an ELF file (32- or 64-bit, either byte order), every table
// and name checked against the size of the file.
#pragma once

#include <cstdint>
#include <cstdio>

#include "Quorvane/Sys/Containers.h"

namespace Version {

inline constexpr const char* kElfComponentSection = "QUORVANECOMPONENT";

bool IsElfFile(FILE* file);
// The file offset and size of the section with exactly that name; it must hold file data.
bool FindElfSection(FILE* file, const char* section, uint64_t* offset, uint32_t* size);
// Appends the section's bytes before its first zero byte to text.
bool ReadElfSection(Quorvane::STL::String& text, FILE* file, const char* section);

}  // namespace Version
