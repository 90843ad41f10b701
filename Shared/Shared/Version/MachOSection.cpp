/*
 * Locates a named section by walking a Mach-O file from the outside in: magic value, slice,
 * header, load commands, segment, section record. The magic picks the byte order and header
 * layout, and a universal file is first narrowed to one slice whose file offset is passed to the
 * header parser. The layout structs supply sizes and field offsets to the templates, so one walk
 * serves the 32- and 64-bit forms. The caller's offset and size are written after the final range
 * check, and the reading function works from those two numbers.
 */
#include "Shared/Version/MachOSection.h"

#include <cstring>

#include "ExecutableFile.h"
#include "Quorvane/Sys/ByteOrder.h"
#include "Quorvane/Sys/Debug.h"
#include "Shared/Version/ComponentXml.h"

namespace Version {
namespace {

constexpr uint32_t kFatMagic = 0xCAFEBABE;
constexpr uint32_t kCpuTypeX86 = 7;
constexpr uint32_t kLoadCommandSegment = 0x1;
constexpr uint32_t kLoadCommandSegment64 = 0x19;
// Marks commands the loader must understand. It is masked off before comparing, so 0x80000019
// still counts as command 0x19.
constexpr uint32_t kLoadCommandRequiredBit = 0x80000000u;
constexpr uint64_t kCommandHeadSize = 8;

void Message(const char* text) { Quorvane::Debug::WriteStderr(text); }

// Field loads in the byte order of the slice.
struct Words {
  bool bigEndian;
  uint32_t U32(const uint8_t* p) const { return bigEndian ? Quorvane::Bytes::LoadBE32(p) : Quorvane::Bytes::LoadLE32(p); }
  uint64_t U64(const uint8_t* p) const { return bigEndian ? Quorvane::Bytes::LoadBE64(p) : Quorvane::Bytes::LoadLE64(p); }
};

// A 16-character name fills its field without an ending zero, so it is copied into 17 zeroed
// bytes. A longer wanted name matches on its first 16 characters: QUORVANECOMPONENT, with 17,
// matches a field holding QUORVANECOMPONEN.
bool NameMatches(const uint8_t* field, const char* wanted) {
  char name[17] = {};
  std::memcpy(name, field, 16);
  return std::strncmp(name, wanted, 16) == 0;
}

// The layouts of mach_header, segment_command and section and their 64-bit forms.
struct Layout32 {
  static constexpr uint64_t kHeaderSize = 28;
  static constexpr uint64_t kSegmentRest = 48;  // after the command head
  static constexpr uint64_t kSectionSize = 68;
  static constexpr uint64_t kSegmentSectionCount = 48 - 8;  // offset of nsects in the rest
  static uint64_t SectionSize(const Words& w, const uint8_t* s) { return w.U32(s + 36); }
  static uint32_t SectionOffset(const Words& w, const uint8_t* s) { return w.U32(s + 40); }
};
struct Layout64 {
  static constexpr uint64_t kHeaderSize = 32;
  static constexpr uint64_t kSegmentRest = 64;
  static constexpr uint64_t kSectionSize = 80;
  static constexpr uint64_t kSegmentSectionCount = 64 - 8;
  static uint64_t SectionSize(const Words& w, const uint8_t* s) { return w.U64(s + 40); }
  static uint32_t SectionOffset(const Words& w, const uint8_t* s) { return w.U32(s + 48); }
};

// The offset counts from the start of the slice, as the section record stores it, not from the
// start of the file.
struct SectionFound {
  uint64_t offset = 0;
  uint64_t size = 0;
};

// Reads one segment command (its head already read at position) and its sections. False on a
// read error; found tells whether the section was there.
template <typename L>
class SegmentParserTemplate {
 public:
  static bool Parse(const ExecutableFile& file, const Words& w, uint64_t position, uint32_t commandSize,
                    const char* segment, const char* section, SectionFound& result, bool& found) {
    found = false;
    uint8_t rest[L::kSegmentRest];
    // The size test also keeps at from starting beyond end, which the unsigned subtraction in the
    // loop below relies on.
    if (commandSize < kCommandHeadSize + L::kSegmentRest ||
        !file.ReadAt(position + kCommandHeadSize, rest, sizeof rest)) {
      Message("Unable to read segment header\n");
      return false;
    }
    // Another segment is no error: true with found still false sends the caller on to the next
    // command.
    if (!NameMatches(rest, segment)) return true;
    const uint32_t sections = w.U32(rest + L::kSegmentSectionCount);
    uint64_t at = position + kCommandHeadSize + L::kSegmentRest;
    const uint64_t end = position + commandSize;
    // Two 32-bit sections need a command of 8 + 48 + 2 * 68 = 192 bytes; in one of 191, reaching
    // the second section fails.
    for (uint32_t i = 0; i < sections; ++i, at += L::kSectionSize) {
      uint8_t s[L::kSectionSize];
      // A section record must lie inside its own command.
      if (L::kSectionSize > end - at || !file.ReadAt(at, s, sizeof s)) {
        Message("Unable to read section header\n");
        return false;
      }
      // Each section record repeats its segment's name at byte 16, and both names must match.
      if (NameMatches(s, section) && NameMatches(s + 16, segment)) {
        result.offset = L::SectionOffset(w, s);
        result.size = L::SectionSize(w, s);
        found = true;
        return true;
      }
    }
    return true;
  }
};

template <typename L>
class HeaderParserTemplate {
 public:
  static bool Parse(const ExecutableFile& file, const char* segment, const char* section, SectionFound& result,
                    bool bigEndian, uint64_t slice) {
    const Words w{bigEndian};
    uint8_t header[L::kHeaderSize];
    if (!file.ReadAt(slice, header, sizeof header)) {
      Message("Unable to read Mach header\n");
      return false;
    }
    const uint32_t commands = w.U32(header + 16);
    const uint64_t commandsSize = w.U32(header + 20);
    const uint64_t first = slice + L::kHeaderSize;
    // A header whose commands area runs past the end of the file is not believed.
    if (!file.Contains(first, commandsSize)) {
      Message("Load commands lie outside the file\n");
      return false;
    }
    const uint64_t areaEnd = first + commandsSize;
    uint64_t position = first;
    for (uint32_t i = 0; i < commands; ++i) {
      uint8_t head[kCommandHeadSize];
      if (position > areaEnd || areaEnd - position < kCommandHeadSize || !file.ReadAt(position, head, sizeof head)) {
        Message("Unable to read command header\n");
        break;
      }
      const uint32_t command = w.U32(head);
      const uint32_t commandSize = w.U32(head + 4);
      // A size below 8 would put the next command inside this head, and 0 would read the same
      // command again. A size past the area would let position overrun areaEnd. Breaking out ends
      // in the not-found message and false.
      if (commandSize < kCommandHeadSize || commandSize > areaEnd - position) {
        Message("Invalid load command size\n");
        break;
      }
      const uint32_t kind = command & ~kLoadCommandRequiredBit;
      bool found = false;
      bool ok = true;
      // The segment layout follows the command's kind, not the layout of the header around it.
      if (kind == kLoadCommandSegment) {
        ok = SegmentParserTemplate<Layout32>::Parse(file, w, position, commandSize, segment, section, result, found);
      } else if (kind == kLoadCommandSegment64) {
        ok = SegmentParserTemplate<Layout64>::Parse(file, w, position, commandSize, segment, section, result, found);
      }
      if (!ok) return false;
      if (found) return true;
      position += commandSize;
    }
    char text[128];
    std::snprintf(text, sizeof text, "Couldn't find requested segment/section %.16s/%.16s\n", segment, section);
    Message(text);
    return false;
  }
};

// The slice to read in a universal file: the last 32-bit x86 one, else the first.
bool ChooseFatSlice(const ExecutableFile& file, uint64_t& slice) {
  uint8_t header[8];
  if (!file.ReadAt(0, header, sizeof header)) {
    Message("Unable to read universal binary header\n");
    return false;
  }
  // The universal header and its entries are big-endian whatever byte order the slices use.
  const uint32_t count = Quorvane::Bytes::LoadBE32(header + 4);
  if (count == 0) {
    Message("Universal binary has no architectures\n");
    return false;
  }
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t entry[20];
    if (!file.ReadAt(8 + uint64_t{20} * i, entry, sizeof entry)) {
      Message("Unable to read fat architecture headers\n");
      return false;
    }
    const uint32_t cpu = Quorvane::Bytes::LoadBE32(entry);
    const uint32_t offset = Quorvane::Bytes::LoadBE32(entry + 8);
    // The first entry is the fallback and each later x86 entry replaces the choice: CPU types 18,
    // 7, 7 give the third entry's offset. 64-bit x86 has a different type value and does not
    // match.
    if (i == 0 || cpu == kCpuTypeX86) slice = offset;
  }
  return true;
}

}  // namespace

bool FindMachOSection(FILE* stream, const char* segment, const char* section, uint64_t* offset, uint32_t* size) {
  if (stream == nullptr || segment == nullptr || section == nullptr || offset == nullptr || size == nullptr) return false;
  const ExecutableFile file(stream);
  uint8_t magic[4];
  if (!file.Valid() || !file.ReadAt(0, magic, sizeof magic)) {
    Message("Unable to read Mach magic value\n");
    return false;
  }
  uint64_t slice = 0;
  if (Quorvane::Bytes::LoadBE32(magic) == kFatMagic && !ChooseFatSlice(file, slice)) return false;
  // For a thin file this reads the same four bytes again; for a universal one it reads the chosen
  // slice's own magic.
  if (!file.ReadAt(slice, magic, sizeof magic)) {
    Message("Unable to read Mach magic\n");
    return false;
  }
  // Loaded as big-endian, the magic of a little-endian file shows its bytes reversed, 0xCEFAEDFE
  // for 0xFEEDFACE, so the comparison gives both width and byte order.
  const uint32_t big = Quorvane::Bytes::LoadBE32(magic);
  SectionFound found;
  bool ok;
  if (big == 0xFEEDFACE || big == 0xCEFAEDFE) {
    ok = HeaderParserTemplate<Layout32>::Parse(file, segment, section, found, big == 0xFEEDFACE, slice);
  } else if (big == 0xFEEDFACF || big == 0xCFFAEDFE) {
    ok = HeaderParserTemplate<Layout64>::Parse(file, segment, section, found, big == 0xFEEDFACF, slice);
  } else {
    return false;
  }
  if (!ok) return false;
  // The section must lie inside the file and be no larger than a component list may be.
  const uint64_t start = slice + found.offset;
  // start is a file offset: a slice at 4096 with a section offset of 512 gives 4608. The size is
  // tested at 64 bits, before it is narrowed for the caller.
  if (found.size > kMaxComponentListBytes || !file.Contains(start, found.size)) {
    Message("Section lies outside the file or is too large\n");
    return false;
  }
  *offset = start;
  *size = static_cast<uint32_t>(found.size);
  return true;
}

bool ReadMachOSection(Quorvane::STL::String& text, FILE* stream, const char* segment, const char* section) {
  uint64_t offset = 0;
  uint32_t size = 0;
  if (!FindMachOSection(stream, segment, section, &offset, &size)) return false;
  const ExecutableFile file(stream);
  return file.AppendTextAt(offset, size, text);
}

}  // namespace Version
