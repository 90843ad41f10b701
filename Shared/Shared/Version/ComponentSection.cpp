// The component list in an executable's own section: Mach-O as shipped, ELF on this platform.
#include <cstdio>

#include "Shared/Version/ComponentXml.h"
#include "Shared/Version/ElfSection.h"
#include "Shared/Version/MachOSection.h"

namespace Version {

bool ReadComponentSection(const char* path, ComponentRecordList& list) {
  list.clear();
  if (path == nullptr) return false;
  FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return false;
  Quorvane::STL::String text;
  const bool read = IsElfFile(file) ? ReadElfSection(text, file, kElfComponentSection)
                                    : ReadMachOSection(text, file, "__TEXT", "QUORVANECOMPONENT");
  const bool parsed = read && ParseComponentXml(list, path, text.c_str(), text.size());
  std::fclose(file);
  return parsed;
}

}  // namespace Version
