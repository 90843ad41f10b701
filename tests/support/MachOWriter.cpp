/*
 * Lays out each image as a byte string in one pass. The load command sizes are summed first, so
 * every section's file offset is known while its header is being written. Section contents gather
 * in a second string that follows the commands at the end. Numbers go through Out, which holds the
 * chosen byte order; the universal writer always uses big-endian for its own table and copies
 * slices in unchanged.
 */
#include "support/MachOWriter.h"

#include <cstring>

namespace QuorvaneTest {
namespace {

class Out {
 public:
  explicit Out(bool bigEndian) : big_(bigEndian) {}
  void U32(uint32_t v) {
    // The cast keeps the low byte of each shift: 0x0A0B0C0D becomes 0A 0B 0C 0D big-endian and 0D
    // 0C 0B 0A little-endian.
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>(big_ ? v >> (24 - 8 * i) : v >> (8 * i)));
  }
  void U64(uint64_t v) {
    if (big_) {
      U32(static_cast<uint32_t>(v >> 32));
      U32(static_cast<uint32_t>(v));
    } else {
      U32(static_cast<uint32_t>(v));
      U32(static_cast<uint32_t>(v >> 32));
    }
  }
  void Word(bool is64, uint64_t v) { is64 ? U64(v) : U32(static_cast<uint32_t>(v)); }
  // Always 16 bytes: a shorter name is padded with zeros, and one of 16 or more fills the field
  // with no terminator.
  void Name(const std::string& name) {
    char field[16] = {};
    std::memcpy(field, name.data(), name.size() < 16 ? name.size() : 16);
    bytes.append(field, 16);
  }
  std::string bytes;

 private:
  bool big_;
};

}  // namespace

std::string MachOThin(bool is64, bool bigEndian, uint32_t cpuType, const std::vector<MachOSectionFixture>& sections) {
  // Group consecutive sections by segment.
  std::vector<std::vector<const MachOSectionFixture*>> segments;
  for (const auto& s : sections) {
    // Only neighbours are compared, so sections in segments A, B, A give three segment commands.
    // No group is ever empty, which the front() calls rely on.
    if (segments.empty() || segments.back().front()->segment != s.segment) segments.emplace_back();
    segments.back().push_back(&s);
  }
  const uint32_t headerSize = is64 ? 32 : 28;
  const uint32_t segmentSize = is64 ? 72 : 56;
  const uint32_t sectionSize = is64 ? 80 : 68;
  uint32_t commandsSize = static_cast<uint32_t>(kMachOFillerCommandSize);
  // With 64-bit and one segment of two sections this gives 24 + 72 + 2 * 80 = 256, so data starts
  // at 32 + 256 = 288.
  for (const auto& seg : segments) commandsSize += segmentSize + sectionSize * static_cast<uint32_t>(seg.size());
  uint32_t dataOffset = headerSize + commandsSize;

  Out out(bigEndian);
  out.U32(is64 ? 0xFEEDFACF : 0xFEEDFACE);
  out.U32(cpuType);
  out.U32(3);  // subtype
  out.U32(2);  // executable
  out.U32(static_cast<uint32_t>(segments.size() + 1));
  out.U32(commandsSize);
  out.U32(0);
  if (is64) out.U32(0);
  // An unrelated command (a UUID) first, so the walk has something to skip.
  out.U32(0x1B);
  out.U32(static_cast<uint32_t>(kMachOFillerCommandSize));
  out.bytes.append(16, '\x5A');

  std::string data;
  for (const auto& seg : segments) {
    out.U32(is64 ? 0x19 : 0x1);
    out.U32(segmentSize + sectionSize * static_cast<uint32_t>(seg.size()));
    out.Name(seg.front()->segment);
    out.Word(is64, 0x1000);  // vm address
    out.Word(is64, 0x1000);  // vm size
    out.Word(is64, 0);       // file offset
    out.Word(is64, 0);       // file size
    out.U32(5);
    out.U32(5);
    out.U32(static_cast<uint32_t>(seg.size()));
    out.U32(0);
    for (const MachOSectionFixture* s : seg) {
      out.Name(s->section);
      out.Name(s->segment);
      out.Word(is64, 0x1000);
      out.Word(is64, s->data.size());
      // data must still lack this section here: its size so far is the section's offset within the
      // data, with no padding between sections.
      out.U32(dataOffset + static_cast<uint32_t>(data.size()));
      out.U32(0);  // alignment
      out.U32(0);  // relocations
      out.U32(0);
      out.U32(0);  // flags
      out.U32(0);
      out.U32(0);
      if (is64) out.U32(0);
      data += s->data;
    }
  }
  return out.bytes + data;
}

std::string MachOFat(const std::vector<std::pair<uint32_t, std::string>>& slices) {
  Out out(true);
  out.U32(0xCAFEBABE);
  out.U32(static_cast<uint32_t>(slices.size()));
  uint64_t offset = 4096;
  std::vector<uint64_t> offsets;
  for (const auto& [cpu, slice] : slices) {
    offsets.push_back(offset);
    out.U32(cpu);
    out.U32(3);
    out.U32(static_cast<uint32_t>(offset));
    out.U32(static_cast<uint32_t>(slice.size()));
    out.U32(12);
    // Rounds up to the next boundary: 5000 bytes at 4096 end at 9096, so the next slice starts at
    // 12288.
    offset = (offset + slice.size() + 4095) / 4096 * 4096;
  }
  std::string file = out.bytes;
  for (size_t i = 0; i < slices.size(); ++i) {
    // Fills the gap with zeros. The table must fit in the first 4096 bytes, which allows 204
    // slices (8 + 20 * 204 = 4088).
    file.resize(offsets[i], '\0');
    file += slices[i].second;
  }
  return file;
}

}  // namespace QuorvaneTest
