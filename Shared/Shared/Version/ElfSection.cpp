/*
 * Finds a named section in an ELF file and appends its text up to the first zero byte. The
 * identification bytes choose word width and byte order, the header locates the section table and
 * the names section, and the table is then walked in order. Offsets and sizes come from the file
 * itself, so they are checked against its measured length before use.
 */
#include "Shared/Version/ElfSection.h"

#include <cstring>

#include "ExecutableFile.h"
#include "Quorvane/Sys/ByteOrder.h"
#include "Shared/Version/ComponentXml.h"

namespace Version {
namespace {

constexpr uint32_t kSectionNoBits = 8;  // SHT_NOBITS: no bytes in the file
constexpr uint32_t kExtendedIndex = 0xFFFF;  // SHN_XINDEX
constexpr size_t kMaxSectionName = 256;

// Holds the file by reference, so the ExecutableFile must outlive the reader.
struct ElfReader {
  const ExecutableFile& file;
  bool is64;
  bool bigEndian;

  uint16_t U16(const uint8_t* p) const { return bigEndian ? Quorvane::Bytes::LoadBE16(p) : Quorvane::Bytes::LoadLE16(p); }
  uint32_t U32(const uint8_t* p) const { return bigEndian ? Quorvane::Bytes::LoadBE32(p) : Quorvane::Bytes::LoadLE32(p); }
  uint64_t U64(const uint8_t* p) const { return bigEndian ? Quorvane::Bytes::LoadBE64(p) : Quorvane::Bytes::LoadLE64(p); }
  uint64_t Word(const uint8_t* p) const { return is64 ? U64(p) : U32(p); }

  struct Section {
    uint32_t name, type;
    uint64_t offset, size, link;
  };

  bool ReadSection(uint64_t table, uint64_t entrySize, uint64_t index, Section& out) const {
    uint8_t s[64];
    const uint64_t need = is64 ? 64 : 40;
    // The entry size check comes first and also rules out a division by zero. The second test
    // keeps table + index * entrySize from wrapping past 64 bits.
    if (entrySize < need || index > (UINT64_MAX - table) / entrySize) return false;
    if (!file.ReadAt(table + index * entrySize, s, need)) return false;
    out.name = U32(s);
    out.type = U32(s + 4);
    // The flags and address fields before the offset are 8 bytes each in 64-bit entries instead of
    // 4, which moves it from byte 16 to 24.
    out.offset = Word(s + (is64 ? 24 : 16));
    out.size = Word(s + (is64 ? 32 : 20));
    out.link = U32(s + (is64 ? 40 : 24));
    return true;
  }
};

}  // namespace

bool IsElfFile(FILE* stream) {
  const ExecutableFile file(stream);
  uint8_t magic[4];
  return file.ReadAt(0, magic, sizeof magic) && std::memcmp(magic, "\x7F" "ELF", 4) == 0;
}

bool FindElfSection(FILE* stream, const char* name, uint64_t* offset, uint32_t* size) {
  if (stream == nullptr || name == nullptr || offset == nullptr || size == nullptr) return false;
  const ExecutableFile file(stream);
  uint8_t ident[64];
  if (!file.ReadAt(0, ident, 16) || std::memcmp(ident, "\x7F" "ELF", 4) != 0) return false;
  // Byte 4 is the class, 1 for 32-bit and 2 for 64-bit; byte 5 is the byte order, 1 for
  // little-endian and 2 for big-endian.
  if ((ident[4] != 1 && ident[4] != 2) || (ident[5] != 1 && ident[5] != 2)) return false;
  const ElfReader elf{file, ident[4] == 2, ident[5] == 2};
  const uint64_t headerSize = elf.is64 ? 64 : 52;
  if (!file.ReadAt(0, ident, headerSize)) return false;
  const uint64_t table = elf.Word(ident + (elf.is64 ? 40 : 32));
  const uint64_t entrySize = elf.U16(ident + (elf.is64 ? 58 : 46));
  uint64_t count = elf.U16(ident + (elf.is64 ? 60 : 48));
  uint64_t names = elf.U16(ident + (elf.is64 ? 62 : 50));
  ElfReader::Section first{};
  // Entry 0 is read first because it may hold the real counts, and its success proves that
  // entrySize is not zero for the division below.
  if (table == 0 || !elf.ReadSection(table, entrySize, 0, first)) return false;
  // Counts and the names index too large for the header live in section 0.
  if (count == 0) count = first.size;
  if (names == kExtendedIndex) names = first.link;
  // The whole table must be inside the file before it is walked.
  if (count == 0 || names >= count || count > (UINT64_MAX / entrySize) || !file.Contains(table, count * entrySize)) {
    return false;
  }
  ElfReader::Section strings{};
  if (!elf.ReadSection(table, entrySize, names, strings) || !file.Contains(strings.offset, strings.size)) return false;
  const size_t wantedLength = std::strlen(name);
  // Leaves room for the terminating zero, so wantedLength + 1 bytes fit in text.
  if (wantedLength >= kMaxSectionName) return false;
  for (uint64_t i = 0; i < count; ++i) {
    ElfReader::Section s{};
    if (!elf.ReadSection(table, entrySize, i, s)) return false;
    // The name, with its terminating zero, must lie inside the names section.
    if (s.name >= strings.size || strings.size - s.name < wantedLength + 1) continue;
    char text[kMaxSectionName];
    if (!file.ReadAt(strings.offset + s.name, text, wantedLength + 1)) return false;
    // Comparing the zero as well keeps a longer name with the same start from matching.
    if (std::memcmp(text, name, wantedLength + 1) != 0) continue;
    // The first section with the right name decides: if it is unusable, the search fails without
    // trying later ones. The size limit also makes the cast to 32 bits lossless.
    if (s.type == kSectionNoBits || s.size > kMaxComponentListBytes || !file.Contains(s.offset, s.size)) return false;
    *offset = s.offset;
    *size = static_cast<uint32_t>(s.size);
    return true;
  }
  return false;
}

bool ReadElfSection(Quorvane::STL::String& text, FILE* stream, const char* name) {
  uint64_t offset = 0;
  uint32_t size = 0;
  if (!FindElfSection(stream, name, &offset, &size)) return false;
  const ExecutableFile file(stream);
  return file.AppendTextAt(offset, size, text);
}

}  // namespace Version
