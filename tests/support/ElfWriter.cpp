/*
 * Builds a small ELF image in memory and returns it as a string. The section bytes and the name
 * table are laid out first, so every offset is known before the header goes through Out, which
 * encodes numbers in the chosen width and byte order. The order of the writes is the file layout,
 * so a field moved or resized shifts all that follows it.
 */
#include "support/ElfWriter.h"

#include <cstdint>

namespace QuorvaneTest {
namespace {

class Out {
 public:
  Out(bool is64, bool bigEndian) : is64_(is64), big_(bigEndian) {}
  // Stores the low bytes of v. Put(0x0102, 2) shifts by 8 then 0 when big-endian, giving 01 02,
  // and by 0 then 8 when little-endian, giving 02 01.
  void Put(uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) {
      const int shift = big_ ? 8 * (bytes - 1 - i) : 8 * i;
      text.push_back(static_cast<char>(v >> shift));
    }
  }
  void Word(uint64_t v) { Put(v, is64_ ? 8 : 4); }
  std::string text;

 private:
  bool is64_;
  bool big_;
};

}  // namespace

std::string ElfWithSections(bool is64, bool bigEndian, const std::vector<std::pair<std::string, std::string>>& sections) {
  const size_t headerSize = is64 ? 64 : 52;
  const size_t entrySize = is64 ? 64 : 40;
  // Offset 0 holds the empty name used by the null section. Sections .a and .b get name offsets 1
  // and 4.
  std::string names(1, '\0');
  std::vector<size_t> nameOffsets;
  for (const auto& s : sections) {
    nameOffsets.push_back(names.size());
    names += s.first + '\0';
  }
  const size_t namesName = names.size();
  names += std::string(".shstrtab") + '\0';

  std::string data;
  std::vector<size_t> dataOffsets;
  for (const auto& s : sections) {
    dataOffsets.push_back(headerSize + data.size());
    data += s.second;
  }
  const size_t namesOffset = headerSize + data.size();
  data += names;
  while (data.size() % 8) data.push_back('\0');
  const size_t tableOffset = headerSize + data.size();
  const size_t count = sections.size() + 2;

  Out out(is64, bigEndian);
  out.text = std::string("\x7F" "ELF", 4);
  out.text.push_back(is64 ? 2 : 1);
  out.text.push_back(bigEndian ? 2 : 1);
  out.text.push_back(1);
  out.text.append(9, '\0');
  out.Put(2, 2);                  // executable
  out.Put(is64 ? 62 : 3, 2);      // machine
  out.Put(1, 4);                  // version
  out.Word(0);                    // entry
  out.Word(0);                    // program headers
  out.Word(tableOffset);
  out.Put(0, 4);                  // flags
  out.Put(headerSize, 2);
  out.Put(is64 ? 56 : 32, 2);
  out.Put(0, 2);
  out.Put(entrySize, 2);
  out.Put(count, 2);
  // The names section has the last entry: three given sections make count 5 and this index 4.
  out.Put(count - 1, 2);          // names index
  out.text += data;

  auto entry = [&](uint32_t name, uint32_t type, uint64_t offset, uint64_t size) {
    out.Put(name, 4);
    out.Put(type, 4);
    out.Word(0);  // flags
    out.Word(0);  // address
    out.Word(offset);
    out.Word(size);
    out.Put(0, 4);  // link
    out.Put(0, 4);  // info
    out.Word(1);    // alignment
    out.Word(0);    // entry size
  };
  entry(0, 0, 0, 0);
  for (size_t i = 0; i < sections.size(); ++i) {
    entry(static_cast<uint32_t>(nameOffsets[i]), 1, dataOffsets[i], sections[i].second.size());
  }
  entry(static_cast<uint32_t>(namesName), 3, namesOffset, names.size());
  return out.text;
}

}  // namespace QuorvaneTest
