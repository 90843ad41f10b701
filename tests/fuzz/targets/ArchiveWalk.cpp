/*
 * Collects names from an archive's listfile, then opens each one and reads it front to back and at
 * pseudo-random ranges, checking the counts that come back. One buffer, one generator and one byte
 * budget serve all the files, so large early files leave less for later ones. Once the budget is
 * spent, the remaining files are still opened and closed but not read.
 */
#include "fuzz/targets/ArchiveWalk.h"

#include <algorithm>
#include <cstddef>
#include <random>
#include <string>
#include <vector>

#include "Archive.h"
#include "Listfile.h"
#include "Quorvane/Vakra/ZFileRead.h"
#include "Quorvane/Vakra/ZFileStream.h"
#include "fuzz/FuzzTargets.h"

namespace QuorvaneFuzz {

namespace {

constexpr uint64_t kByteBudget = 4u << 20;
constexpr uint32_t kPiece = 65536;
constexpr size_t kMaxFiles = 512;
constexpr int kRangesPerFile = 4;

void ReadWhole(ZFileHandle* file, std::vector<uint8_t>& buffer, uint64_t& budget) {
  const uint64_t size = ZFileGetFileSize(file);
  ZFileSetFilePointer(file, 0, nullptr, 0);
  for (uint64_t done = 0; done < size && budget > 0;) {
    const auto count = static_cast<uint32_t>(std::min<uint64_t>({kPiece, size - done, budget}));
    uint32_t read = 0;
    // An empty read ends the file too, since a claimed size larger than the data would otherwise
    // keep the loop going forever.
    if (!ZFileReadFile(file, buffer.data(), count, &read) || read == 0) return;
    QV_FUZZ_CHECK(read <= count);
    done += read;
    budget -= read;
  }
}

void ReadRanges(ZFileHandle* file, std::vector<uint8_t>& buffer, std::mt19937_64& random, uint64_t& budget) {
  const uint64_t size = ZFileGetFileSize(file);
  for (int i = 0; i < kRangesPerFile && budget > 0; ++i) {
    // A size the entry claims may be anything, all ones included.
    const uint64_t offset = std::min<uint64_t>(size == UINT64_MAX ? random() : random() % (size + 1), INT32_MAX);
    const auto count = static_cast<uint32_t>(std::min<uint64_t>(random() % (kPiece + 1), budget));
    // The offset was capped at INT32_MAX because the position is passed as a signed 32-bit value
    // with no high part.
    ZFileSetFilePointer(file, static_cast<int32_t>(offset), nullptr, 0);
    uint32_t read = 0;
    if (ZFileReadFile(file, buffer.data(), count, &read)) {
      QV_FUZZ_CHECK(read <= count);
      QV_FUZZ_CHECK(offset + read <= size);
    }
    // The requested count is charged even when the read fails, so failing ranges also use up the
    // budget.
    budget -= std::min<uint64_t>(budget, count);
  }
}

}  // namespace

uint64_t SeedOf(const uint8_t* data, size_t size) {
  uint64_t seed = 0xCBF29CE484222325;
  // The step limits the hash to at most 64 bytes: an input of 1000 bytes gives a step of 16 and 63
  // bytes used. Empty input returns the starting value.
  for (size_t i = 0; i < size; i += 1 + size / 64) seed = (seed ^ data[i]) * 0x100000001B3;
  return seed;
}

void ReadEveryListedFile(Quorvane::Vakra::Archive* archive, uint64_t seed, bool everyArchive) {
  std::vector<std::string> names;
  // Names are copied while the listfile is held, so the opens below do not depend on the map.
  Quorvane::Vakra::AcquireListfile(archive);
  for (const auto& [name, block] : archive->nameMap) {
    if (names.size() == kMaxFiles) break;
    if (block >= 0) names.emplace_back(name.c_str());
  }
  Quorvane::Vakra::ReleaseListfile(archive);

  std::vector<uint8_t> buffer(kPiece);
  std::mt19937_64 random(seed);
  uint64_t budget = kByteBudget;
  for (const std::string& name : names) {
    ZFileHandle* file = nullptr;
    if (ZFileOpenFile(everyArchive ? nullptr : archive, name.c_str(), 0, &file) == 0) continue;
    ReadWhole(file, buffer, budget);
    ReadRanges(file, buffer, random, budget);
    ZFileCloseFile(file);
  }
}

}  // namespace QuorvaneFuzz
