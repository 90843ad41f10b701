/*
 * Presents the input as an executable file held in memory and looks for the component section in
 * it, first as Mach-O, then as ELF. For each format the finder and the reader must agree on
 * whether the section exists, and text that was read goes on to the XML parser, whose result is
 * not judged.
 */
#include <cstdio>
#include <vector>

#include "Shared/Version/ComponentXml.h"
#include "Shared/Version/ElfSection.h"
#include "Shared/Version/MachOSection.h"
#include "fuzz/FuzzTargets.h"

namespace QuorvaneFuzz {

namespace {

// A found section lies inside the file and within the size limit; reading it appends at most that many bytes.
template <typename Find, typename Read>
void CheckSection(FILE* file, size_t fileSize, Find find, Read read) {
  uint64_t offset = 0;
  uint32_t size = 0;
  const bool found = find(file, &offset, &size);
  if (found) {
    // The offset is tested first so that the subtraction cannot wrap: in a 100-byte file, offset
    // 10 allows a size of at most 90.
    QV_FUZZ_CHECK(offset <= fileSize && size <= fileSize - offset);
    QV_FUZZ_CHECK(size <= Version::kMaxComponentListBytes);
  }
  Quorvane::STL::String text;
  const bool read_ok = read(text, file);
  QV_FUZZ_CHECK(read_ok == found);
  QV_FUZZ_CHECK(text.size() <= size);
  if (read_ok) {
    Version::ComponentRecordList list;
    Version::ParseComponentXml(list, "fuzz", text.c_str(), text.size());
  }
}

}  // namespace

int ExecutableSectionRead(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The stream works directly on this copy, which must outlive it.
  std::vector<uint8_t> copy(data, data + size);
  FILE* file = fmemopen(copy.data(), copy.size(), "rb");
  if (file == nullptr) return 0;
  CheckSection(
      file, size,
      [](FILE* f, uint64_t* o, uint32_t* s) { return Version::FindMachOSection(f, "__TEXT", "QUORVANECOMPONENT", o, s); },
      [](Quorvane::STL::String& t, FILE* f) { return Version::ReadMachOSection(t, f, "__TEXT", "QUORVANECOMPONENT"); });
  CheckSection(
      file, size,
      [](FILE* f, uint64_t* o, uint32_t* s) { return Version::FindElfSection(f, Version::kElfComponentSection, o, s); },
      [](Quorvane::STL::String& t, FILE* f) { return Version::ReadElfSection(t, f, Version::kElfComponentSection); });
  std::fclose(file);
  return 0;
}

}  // namespace QuorvaneFuzz
