#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "BetTable.h"
#include "HetTable.h"
#include "fuzz/FuzzTargets.h"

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
  return 0;
}

}  // namespace QuorvaneFuzz
