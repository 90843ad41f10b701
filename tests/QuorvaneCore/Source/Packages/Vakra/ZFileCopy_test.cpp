// Copies between archives: stored bytes copied as they are between archives that store files
// alike, recompressed otherwise; a copy that fails leaves nothing behind.
#include <gtest/gtest.h>

#include <string>

#include "Archive.h"
#include "ArchiveChanges.h"
#include "FileLookup.h"
#include "Quorvane/Vakra/ZFileArchiveServices.h"
#include "Quorvane/Vakra/ZFileCopy.h"
#include "Quorvane/Vakra/ZFileErrors.h"
#include "Quorvane/Vakra/ZFileFiles.h"
#include "Quorvane/Vakra/ZFileOpen.h"
#include "Quorvane/Vakra/ZFileRead.h"
#include "Quorvane/Vakra/ZFileStream.h"
#include "support/FaultLayer.h"
#include "support/TempDir.h"
#include "support/TestData.h"
#include "support/ZFileArchives.h"

using namespace QuorvaneTest;
using Quorvane::Vakra::Archive;

namespace {

constexpr uint32_t kCompressed = 0x200;
constexpr uint32_t kEnciphered = 0x10000;

std::string Sample() {
  const std::vector<uint8_t> bytes = StructuredBytes(100000, 42);
  return std::string(bytes.begin(), bytes.end());
}

// Gives each test its own temporary directory and the steps for building a source, copying from it
// and looking at the result. Googletest builds a new fixture object per test, so the fixed archive
// names never clash between tests.
class ZFileCopyTest : public testing::Test {
 protected:
  // Runs even when an ASSERT ended the test early, so an installed fault layer does not carry over
  // to the next test.
  void TearDown() override { FaultLayer::Reset(); }

  // The caller has to close the returned archive. Checks here use EXPECT because googletest's
  // ASSERT macros need a function returning void.
  Archive* Create(const std::string& name, uint32_t sectorSize) {
    Quorvane::Vakra::ArchiveCreateParams params;
    ZFileInitCreateParams(&params);
    params.sectorSize = sectorSize;
    Archive* archive = nullptr;
    EXPECT_TRUE(ZFileCreateArchive((dir_ / name).c_str(), 0, 0, &archive, &params));
    return archive;
  }

  // The source archive, written and opened again read-only.
  Archive* Source(uint32_t sectorSize, uint32_t flags) {
    Archive* archive = Create("source.vkr", sectorSize);
    EXPECT_TRUE(AddFile(archive, "original", Sample(), flags));
    EXPECT_TRUE(ZFileCloseArchive(archive));
    EXPECT_TRUE(ZFileOpenArchive((dir_ / "source.vkr").c_str(), 0, 0, &archive));
    return archive;
  }

  // What one copy produced: the call's result, the stored size on both sides and the contents read
  // back. copyStored stays 0 when the copy cannot be opened.
  struct Copied {
    bool ok;
    uint64_t sourceStored;
    uint64_t copyStored;
    std::string contents;
  };

  Copied Copy(uint32_t sourceSector, uint32_t sourceFlags, uint32_t destinationSector) {
    Archive* source = Source(sourceSector, sourceFlags);
    Archive* destination = Create("destination.vkr", destinationSector);
    ZFileHandle* file = nullptr;
    EXPECT_EQ(ZFileOpenFile(source, "original", 0, &file), 1);
    Copied result{};
    result.sourceStored = ZFileGetStoredSize(file);
    // The copy is asked to be compressed and not enciphered, whatever flags the source file has.
    result.ok = ZFileCopyFile(file, destination, "copy", kCompressed, 0, 0);
    ZFileCloseFile(file);
    ZFileCloseArchive(source);
    EXPECT_TRUE(ZFileCloseArchive(destination));
    // The destination was closed and is opened again here, so contents and size come from the
    // finished archive rather than from the handle that wrote it.
    EXPECT_TRUE(WithArchive(dir_ / "destination.vkr", 0, [&](Archive* archive) {
      result.contents = ReadOrMissing(archive, "copy");
      ZFileHandle* copy = nullptr;
      if (ZFileOpenFile(archive, "copy", 0, &copy) == 1) result.copyStored = ZFileGetStoredSize(copy);
      ZFileCloseFile(copy);
    }));
    return result;
  }

  TempDir dir_;
};

TEST_F(ZFileCopyTest, EqualSectorSizesCopyTheStoredBytes) {
  const Copied copied = Copy(4096, kCompressed, 4096);
  ASSERT_TRUE(copied.ok);
  EXPECT_TRUE(copied.contents == Sample());
  EXPECT_EQ(copied.copyStored, copied.sourceStored);
  // The sample is 100000 bytes, so a smaller stored size shows that the equal sizes above are
  // those of compressed data.
  EXPECT_LT(copied.copyStored, Sample().size());
}

TEST_F(ZFileCopyTest, DifferentSectorSizesAndEncipheredSourcesAreRecompressed) {
  struct Case {
    const char* name;
    uint32_t sourceSector;
    uint32_t sourceFlags;
    uint32_t destinationSector;
  };
  // Each case breaks a condition for copying stored bytes unchanged: the sector sizes differ or
  // the source is enciphered. The last source is stored uncompressed, so its smaller copy can only
  // come from compression during the copy.
  const Case cases[] = {
      {"larger sectors", 4096, kCompressed, 16384},
      {"smaller sectors", 16384, kCompressed, 4096},
      {"enciphered", 4096, kCompressed | kEnciphered, 4096},
      {"stored as it is", 4096, 0, 16384},
  };
  for (const Case& c : cases) {
    const Copied copied = Copy(c.sourceSector, c.sourceFlags, c.destinationSector);
    ASSERT_TRUE(copied.ok) << c.name;
    EXPECT_TRUE(copied.contents == Sample()) << c.name;
    EXPECT_LT(copied.copyStored, Sample().size()) << c.name;
  }
}

TEST_F(ZFileCopyTest, FailedCopyLeavesNoEntry) {
  FaultLayer::Install();
  // fast picks the path under test: 4096 matches the source's sectors, so stored bytes are copied,
  // while 16384 forces recompression. Both must fail alike.
  for (bool fast : {true, false}) {
    Archive* source = Source(4096, kCompressed);
    Archive* destination = Create("destination.vkr", fast ? 4096 : 16384);
    ZFileHandle* file = nullptr;
    ASSERT_EQ(ZFileOpenFile(source, "original", 0, &file), 1);
    {
      // The source's bytes cannot be read any more.
      ScopedFault fault(FaultOperation::kRead, 1, true);
      EXPECT_FALSE(ZFileCopyFile(file, destination, "copy", kCompressed, 0, 0)) << fast;
    }
    // A failed read gives 2002, unlike the 2001 that a read-only destination gives in the next
    // test.
    EXPECT_EQ(ZFileGetLastError(), 2002u) << fast;
    EXPECT_EQ(ZFileFileExists(destination, "copy", 0, nullptr), 0) << fast;
    ZFileCloseFile(file);
    ZFileCloseArchive(source);
    ASSERT_TRUE(ZFileCloseArchive(destination));
    // Looks again after closing and reopening, since an entry missing from the open archive could
    // still have been written to the file.
    ASSERT_TRUE(WithArchive(dir_ / "destination.vkr", 0, [&](Archive* archive) {
      EXPECT_EQ(ZFileFileExists(archive, "copy", 0, nullptr), 0) << fast;
      EXPECT_EQ(ReadOrMissing(archive, "(names)"), "") << fast;
    }));
  }
}

TEST_F(ZFileCopyTest, CopyIntoAnArchiveThatRefusesItFails) {
  Archive* source = Source(4096, kCompressed);
  ASSERT_TRUE(MakeArchive(dir_ / "readonly.vkr", {}));
  Archive* destination = nullptr;
  // Flags 0 open the archive read-only. The source is readable here, so the refusal has to come
  // from the destination.
  ASSERT_TRUE(ZFileOpenArchive((dir_ / "readonly.vkr").c_str(), 0, 0, &destination));
  ZFileHandle* file = nullptr;
  ASSERT_EQ(ZFileOpenFile(source, "original", 0, &file), 1);
  EXPECT_FALSE(ZFileCopyFile(file, destination, "copy", kCompressed, 0, 0));
  EXPECT_EQ(ZFileGetLastError(), 2001u);
  ZFileCloseFile(file);
  ZFileCloseArchive(source);
  ZFileCloseArchive(destination);
}

}  // namespace
