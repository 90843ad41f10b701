#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ArchiveHeader.h"
#include "BetTable.h"
#include "CryptTable.h"
#include "HetTable.h"
#include "Quorvane/Sys/ByteOrder.h"
#include "Quorvane/Vakra/ArchiveOpenFlags.h"
#include "Quorvane/Vakra/StreamOpeners.h"
#include "Quorvane/Vakra/ZFileArchiveServices.h"
#include "Quorvane/Vakra/ZFileOpen.h"
#include "Quorvane/Vakra/ZFileRead.h"
#include "Quorvane/Vakra/ZFileStream.h"
#include "TableCipher.h"
#include "ZComp.h"
#include "fuzz/FuzzTargets.h"
#include "fuzz/targets/ArchiveWalk.h"
#include "fuzz/targets/Scratch.h"
#include "support/ZFileArchives.h"

namespace QuorvaneFuzz {

namespace {

using namespace Quorvane::Vakra;

constexpr uint32_t kWalkLimit = 1 << 16;     // entries and slots looked at
constexpr uint32_t kMaxSavedSize = 64 << 20;  // larger tables are parsed, not saved again

constexpr uint32_t kKeepBits[] = {BetKeep::kMD5, BetKeep::kCRC32, BetKeep::kFileTime, BetKeep::kVerifyMark,
                                  BetKeep::kPatchMark};

using HetPtr = std::unique_ptr<HetTable, void (*)(HetTable*)>;
using BetPtr = std::unique_ptr<BetTable, void (*)(BetTable*)>;

// What a parsed table saves parses again and saves to the same bytes. The one exception: the
// parser holds an entry count to one bit of table per entry, so a table whose entries take no
// bits at all may parse only with slack bytes behind it.
template <typename Table, typename Parse>
void CheckSavedForm(const Table& table, uint32_t savedSize, bool entriesTakeBits, Parse parse) {
  if (savedSize == 0 || savedSize > kMaxSavedSize) return;
  std::vector<uint8_t> saved(savedSize);
  QV_FUZZ_CHECK(table.Save(saved.data(), saved.size()));
  auto again = parse(saved);
  if (again == nullptr && !entriesTakeBits) return;
  QV_FUZZ_CHECK(again != nullptr);
  std::vector<uint8_t> savedAgain(savedSize);
  QV_FUZZ_CHECK(again->Save(savedAgain.data(), savedAgain.size()));
  QV_FUZZ_CHECK(saved == savedAgain);
}

constexpr uint8_t kModeCompressTables = 0x20;
constexpr uint8_t kModeBreakClassicTables = 0x40;

// A version-3 archive of a few files from our writer, made once.
const std::string& TemplateArchive() {
  static const std::string bytes = [] {
    ArchiveCreateParams params;
    params.sectorSize = 0x1000;
    params.newTables = 1;
    const std::string path = ScratchPath("extended.vkr");
    QV_FUZZ_CHECK(QuorvaneTest::MakeArchive(path,
                                            {{"(listfile)", "x", 0x200},
                                             {"Data\\Folder1\\File1.bin", std::string(5000, 'f'), 0x200},
                                             {"readme.txt", "read me", 0},
                                             {"x", std::string(300, 'x'), 0x1000200}},
                                            &params));
    std::string made = ReadScratchFile(path);
    QV_FUZZ_CHECK(made.size() > kHeaderSizeV3);
    return made;
  }();
  return bytes;
}

// The table block as the archive stores it: magic, version, the size of the table's data, then
// the data (compressed when asked and smaller), enciphered.
void AppendBlock(std::string& container, uint32_t magic, uint32_t key, const uint8_t* table, size_t length,
                 bool compress) {
  std::vector<uint8_t> data(table, table + length);
  if (compress && length > 0) {
    std::vector<uint8_t> packed(length);
    size_t packedLength = packed.size();
    const System_ZComp::Method zlib{System_ZComp::kTypeZlib, 0};
    if (System_ZComp::Compress(packed.data(), &packedLength, nullptr, table, length, 1, &zlib) && packedLength < length) {
      data.assign(packed.begin(), packed.begin() + packedLength);
    }
  }
  EncipherWords(data.data(), data.size(), key);
  uint8_t header[12];
  Quorvane::Bytes::StoreLE32(header, magic);
  Quorvane::Bytes::StoreLE32(header + 4, 1);
  Quorvane::Bytes::StoreLE32(header + 8, static_cast<uint32_t>(length));
  container.append(reinterpret_cast<const char*>(header), sizeof header);
  container.append(data.begin(), data.end());
}

// The tables as an archive's own: appended to the template, named by its header, and the
// archive opened from memory with the extended tables, its files looked up and read through
// them. With kModeBreakClassicTables the classic tables point past the container, so the
// extended ones serve even where the two would disagree.
void ThroughArchive(uint8_t mode, const uint8_t* het, size_t hetLength, const uint8_t* bet, size_t betLength,
                    uint64_t seed) {
  std::string container = TemplateArchive();
  ArchiveHeader header;
  QV_FUZZ_CHECK(ParseArchiveHeader(reinterpret_cast<const uint8_t*>(container.data()), container.size(), header));
  const bool compress = (mode & kModeCompressTables) != 0;
  header.betTablePosition = container.size();
  AppendBlock(container, kBetSignature, kBlockTableKey, bet, betLength, compress);
  header.betTableStoredSize = container.size() - header.betTablePosition;
  header.hetTablePosition = container.size();
  AppendBlock(container, kHetSignature, kHashTableKey, het, hetLength, compress);
  header.hetTableStoredSize = container.size() - header.hetTablePosition;
  if ((mode & kModeBreakClassicTables) != 0) header.hashTablePosition = header.blockTablePosition = container.size() + 64;
  header.archiveSize64 = container.size();
  header.archiveSize32 = static_cast<uint32_t>(std::min<uint64_t>(container.size(), UINT32_MAX));
  uint8_t serialized[kHeaderSizeV3];
  QV_FUZZ_CHECK(SerializeArchiveHeader(header, serialized, sizeof serialized) == kHeaderSizeV3);
  SealHeaderDigest(serialized);
  container.replace(0, sizeof serialized, reinterpret_cast<const char*>(serialized), sizeof serialized);

  System_Vakra::MemoryBuffer bytes(container.size());
  std::memcpy(bytes.Data(), container.data(), container.size());
  System_Vakra::FileHandle* stream = nullptr;
  QV_FUZZ_CHECK(System_Vakra::OpenMemoryStream(&stream, &bytes));
  Archive* archive = nullptr;
  const uint32_t flags = ArchiveOpenFlag::kUseExtendedTables | ArchiveOpenFlag::kLoadTablesAtOpen |
                         ((mode & 0x1F) != 0 ? 0x40 | 0x80 | 0x100 | 0x200 | 0x1000 : 0);
  if (ZFileOpenArchiveOnStream(stream, "tables.vkr", 0, flags, &archive)) {
    ReadEveryListedFile(archive, seed);
    for (const char* name : {"readme.txt", "x", "(listfile)", "missing"}) {
      ZFileHandle* file = nullptr;
      if (ZFileOpenFile(archive, name, 0, &file) != 0) ZFileCloseFile(file);
    }
    ZFileCloseArchive(archive);
  }
  ZFileCloseFile(stream);
}

}  // namespace

int HetBetParse(const uint8_t* data, size_t size) {
  if (size < 5) return 0;
  uint32_t openFlags = 0;
  for (size_t bit = 0; bit < std::size(kKeepBits); ++bit) {
    if ((data[0] >> bit) & 1) openFlags |= kKeepBits[bit];
  }
  const size_t rest = size - 5;
  const size_t hetLength = (data[1] | size_t{data[2]} << 8 | size_t{data[3]} << 16 | size_t{data[4]} << 24) % (rest + 1);
  const uint8_t* hetBytes = data + 5;
  const uint8_t* betBytes = hetBytes + hetLength;
  const size_t betLength = rest - hetLength;

  HetPtr het(ParseHetTable(hetBytes, hetLength), &FreeHetTable);
  BetPtr bet(ParseBetTable(betBytes, betLength, openFlags), &FreeBetTable);
  if (het != nullptr) {
    for (uint32_t slot = 0; slot < std::min(het->SlotCount(), kWalkLimit); ++slot) (void)het->ReadIndex(slot);
    CheckSavedForm(*het, het->SavedSize(), true, [](const std::vector<uint8_t>& b) {
      return HetPtr(ParseHetTable(b.data(), b.size()), &FreeHetTable);
    });
  }
  if (bet != nullptr) {
    for (uint32_t i = 0; i < std::min(bet->EntryCount(), kWalkLimit); ++i) {
      FileEntry row{};
      if (bet->ReadEntry(i, &row)) QV_FUZZ_CHECK(row.dataPosition >= 0);
      uint64_t hash = 0;
      (void)bet->GetNameHash2(i, &hash);
      (void)bet->CRC32(i);
      (void)bet->FileTime(i);
      (void)bet->MD5(i);
      (void)bet->PatchMark(i);
    }
    const bool entriesTakeBits = bet->Geometry().entrySize != 0 || bet->NameHash2Bits() != 0;
    CheckSavedForm(*bet, bet->SavedSize(), entriesTakeBits, [openFlags](const std::vector<uint8_t>& b) {
      return BetPtr(ParseBetTable(b.data(), b.size(), openFlags), &FreeBetTable);
    });
  }
  if (het != nullptr && bet != nullptr) {
    // Look-ups walk both tables together; an insertion writes into both.
    for (const char* name : {"(listfile)", "(attributes)", "Data\\Folder1\\File1.bin", "x"}) {
      const int32_t index = HetFindName(het.get(), name, bet.get());
      QV_FUZZ_CHECK(index == kHetNotFound || (index >= 0 && static_cast<uint32_t>(index) < bet->EntryCount()));
    }
    if (bet->EntryCount() > 0 && het->Insert("fuzz\\inserted.name", 0, bet.get())) {
      QV_FUZZ_CHECK(HetFindName(het.get(), "fuzz\\inserted.name", bet.get()) >= 0);
    }
  }
  ThroughArchive(data[0], hetBytes, hetLength, betBytes, betLength, SeedOf(data, size));
  return 0;
}

}  // namespace QuorvaneFuzz
