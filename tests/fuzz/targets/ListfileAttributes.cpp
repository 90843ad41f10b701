#include <cstring>
#include <string>
#include <vector>

#include "Quorvane/Sys/ByteOrder.h"
#include "Archive.h"
#include "Attributes.h"
#include "FileRows.h"
#include "Listfile.h"
#include "SpecialEntries.h"
#include "fuzz/FuzzTargets.h"
#include "fuzz/targets/ArchiveTemplate.h"
#include "fuzz/targets/ArchiveWalk.h"

namespace QuorvaneFuzz {

namespace {

using namespace Quorvane::Vakra;

constexpr uint32_t kMaxBlocks = 1 << 16;

std::vector<std::string> ParseNames(const uint8_t* text, size_t length) {
  std::vector<char> copy(text, text + length);
  ListfileParser parser(copy.data(), copy.size());
  std::vector<std::string> names;
  while (parser.Next()) {
    QV_FUZZ_CHECK(parser.Name() != nullptr);
    if (!parser.IsAppendedName()) names.emplace_back(parser.Name());
  }
  return names;
}

// The names parse; the text written for them parses to the same names again.
void Listfile(const uint8_t* text, size_t length) {
  const std::vector<std::string> names = ParseNames(text, length);
  Archive archive;
  int32_t block = 0;
  for (const std::string& name : names) {
    if (name.find_first_of("\r\n") == std::string::npos && !name.empty()) {
      archive.nameMap[Quorvane::STL::String(name.c_str())] = block++;
    }
  }
  Quorvane::STL::String written;
  BuildListfileText(&archive, written);
  const std::vector<std::string> again = ParseNames(reinterpret_cast<const uint8_t*>(written.data()), written.size());
  QV_FUZZ_CHECK(again.size() == archive.nameMap.size());
  size_t i = 0;
  for (const auto& [name, index] : archive.nameMap) QV_FUZZ_CHECK(again[i++] == name.c_str());
}

// An attributes entry for the block count: what it declares is readable, and the entry built
// from what it holds declares the same.
void Attributes(uint32_t blockCount, const uint8_t* bytes, size_t size) {
  AttributesView view;
  if (!ParseAttributes(bytes, size, blockCount, view)) return;
  Quorvane::STL::Vector<FileEntry> rows(blockCount);
  for (uint32_t i = 0; i < blockCount; ++i) {
    FileEntry& row = rows[i];
    row = FileEntry{};
    if (view.crc32s != nullptr) row.crc32 = Quorvane::Bytes::LoadLE32(view.crc32s + 4 * size_t{i});
    if (view.fileTimes != nullptr) row.fileTime = Quorvane::Bytes::LoadLE64(view.fileTimes + 8 * size_t{i});
    if (view.md5s != nullptr) std::memcpy(row.md5, view.md5s + 16 * size_t{i}, 16);
    // The bitmap covers the files before the attributes entry itself: (count + 6) / 8 bytes.
    if (view.patchBits != nullptr && i / 8 < (blockCount + 6) / 8) {
      row.patchMark = (view.patchBits[i / 8] & (0x80 >> (i % 8))) != 0;
    }
  }
  Quorvane::STL::Vector<uint8_t> built;
  if (!BuildAttributes(rows, built)) return;
  AttributesView rebuilt;
  QV_FUZZ_CHECK(ParseAttributes(built.data(), built.size(), blockCount + 1, rebuilt));
  for (uint32_t i = 0; i < blockCount; ++i) {
    if (rebuilt.crc32s != nullptr) QV_FUZZ_CHECK(Quorvane::Bytes::LoadLE32(rebuilt.crc32s + 4 * size_t{i}) == rows[i].crc32);
    if (rebuilt.md5s != nullptr) QV_FUZZ_CHECK(std::memcmp(rebuilt.md5s + 16 * size_t{i}, rows[i].md5, 16) == 0);
  }
}

// The text as an archive's "(names)": every name the archive then knows is one its tables hold
// (the reserved entries are known without a listing), and each reads.
void ListfileOfArchive(const uint8_t* text, size_t length, uint64_t seed) {
  PlantedArchive planted(kNamesEntry, std::string_view(reinterpret_cast<const char*>(text), length), 0);
  Archive* archive = planted.Get();
  if (archive == nullptr) return;
  AcquireListfile(archive);
  for (const auto& [name, block] : archive->nameMap) QV_FUZZ_CHECK(block >= -1 && block < static_cast<int32_t>(FileRowCount(archive)));
  ReleaseListfile(archive);
  ReadEveryListedFile(archive, seed);
}

// The bytes as an archive's "(fileinfo)", loaded as opening the archive loads them; every file
// still reads (a CRC or MD5 they give may fail the read, never break it).
void AttributesOfArchive(const uint8_t* bytes, size_t size, uint64_t seed) {
  PlantedArchive planted(kFileInfoEntry, std::string_view(reinterpret_cast<const char*>(bytes), size), 0);
  Archive* archive = planted.Get();
  if (archive == nullptr) return;
  (void)LoadAttributes(archive);
  ReadEveryListedFile(archive, seed);
}

}  // namespace

int ListfileAttributesParse(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  if ((data[0] & 1) == 0) {
    Listfile(data + 1, size - 1);
    ListfileOfArchive(data + 1, size - 1, SeedOf(data, size));
    return 0;
  }
  if (size < 3) return 0;
  const uint32_t blockCount = (data[1] | uint32_t{data[2]} << 8) % (kMaxBlocks + 1);
  Attributes(blockCount, data + 3, size - 3);
  AttributesOfArchive(data + 3, size - 3, SeedOf(data, size));
  return 0;
}

}  // namespace QuorvaneFuzz
