// Finds and reads a named section of a Mach-O executable, thin or universal, 32- or 64-bit, in
// either byte order. Every structure read is checked against the size of the file: load commands
// must be at least 8 bytes and lie inside the commands area, sections inside their segment
// command, section data inside the file and no larger than a component list may be.
#pragma once

#include <cstdint>
#include <cstdio>

#include "Quorvane/Sys/Containers.h"

namespace Version {

// Section names in the file are cut to 16 characters; names compare over at most 16.
bool FindMachOSection(FILE* file, const char* segment, const char* section, uint64_t* offset, uint32_t* size);
// Appends the section's bytes before its first zero byte to text.
bool ReadMachOSection(Quorvane::STL::String& text, FILE* file, const char* segment, const char* section);

}  // namespace Version
