// The scan of a ".part" file: which records it keeps for a finished file of a given size.
#include "Storage/PartRecords.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Downloader/StorageFile.h"
#include "support/TempDir.h"

namespace {

namespace File = Quorvane::File;

struct Header {
  uint64_t offset;
  int64_t length;
};

// A ".part" file of whole records, each holding its length of bytes.
std::string PartFile(const std::vector<Header>& headers) {
  std::string bytes;
  for (const Header& h : headers) {
    uint8_t encoded[Downloader::kPartRecordHeaderSize];
    Downloader::EncodePartHeader(h.offset, h.length, encoded);
    bytes.append(reinterpret_cast<const char*>(encoded), sizeof encoded);
    bytes.append(static_cast<size_t>(h.length), 'x');
  }
  return bytes;
}

TEST(PartRecords, RecordsOutsideTheFinishedFileAreSkippedAndTheScanGoesOn) {
  constexpr uint64_t kFileSize = 100;
  const std::string bytes = PartFile({
      {0, 10},              // inside
      {96, 8},              // runs 4 bytes past the end
      {100, 1},             // starts at the end
      {UINT64_MAX - 2, 4},  // its end wraps around
      {50, 40},             // inside, after the skipped ones
      {90, 6},              // up to the one that runs past
  });
  QuorvaneTest::TempDir dir;
  const std::string path = dir / "file.bin.part";
  QuorvaneTest::WriteWholeFile(path, bytes);
  File::StreamRecord* file = nullptr;
  ASSERT_TRUE(File::Open(path.c_str(), File::OpenRead | File::OpenWrite, &file));
  Downloader::PartIndex index;
  uint64_t end = 0;
  EXPECT_EQ(Downloader::ScanPartFile(file, kFileSize, nullptr, &index, &end), Downloader::PartScan::kDone);
  File::Close(file);

  std::vector<std::pair<uint64_t, uint64_t>> kept;
  for (const auto& [offset, record] : index.records) kept.emplace_back(offset, record.length);
  EXPECT_EQ(kept, (std::vector<std::pair<uint64_t, uint64_t>>{{0, 10}, {50, 40}, {90, 6}}));
  EXPECT_EQ(index.total, 56u);
  EXPECT_EQ(Downloader::FindPartRecord(index, 96), nullptr);
  // Skipped records are whole records: nothing is cut from the file.
  EXPECT_EQ(end, bytes.size());
}

}  // namespace
