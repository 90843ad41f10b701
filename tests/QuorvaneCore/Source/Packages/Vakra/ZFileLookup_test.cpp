// Look-ups across the open archives and on disk: priorities, deletion markers, digests, the
// disk flags, archives no client holds, and reading at the end of a file.
#include <gtest/gtest.h>

#include <string>

#include "Quorvane/Sys/File.h"
#include "Quorvane/Sys/Hash.h"
#include "Archive.h"
#include "ArchiveChanges.h"
#include "ArchiveTables.h"
#include "FileLookup.h"
#include "Quorvane/Vakra/ZFileArchiveServices.h"
#include "Quorvane/Vakra/ZFileErrors.h"
#include "Quorvane/Vakra/ZFileFiles.h"
#include "Quorvane/Vakra/ZFileOpen.h"
#include "Quorvane/Vakra/ZFileRead.h"
#include "Quorvane/Vakra/ZFileSettings.h"
#include "Quorvane/Vakra/ZFileStream.h"
#include "support/ErrorProbe.h"
#include "support/TempDir.h"
#include "support/ZFileArchives.h"

using namespace QuorvaneTest;
using Quorvane::Vakra::Archive;

namespace {

constexpr uint32_t kWritable = 0x10;

// Look-ups without an archive search whatever the process has open, so each test must leave no
// archive open and no base path set for the next one.
class ZFileLookupTest : public testing::Test {
 protected:
  void SetUp() override { ClearErrors(); }
  // Runs before the members are destroyed, so the archives are closed while their folder still
  // exists. The base path is a setting of the whole process and goes back to the root.
  void TearDown() override {
    for (Archive* archive : open_) ZFileCloseArchive(archive);
    ZFileSetBasePath("/");
  }

  // Makes an archive of the given files, opens it at the given priority and hands it to TearDown
  // for closing. The caller must not close it without also taking it out of open_.
  Archive* Open(const std::string& name, int32_t priority, const std::vector<ArchiveFile>& files) {
    const std::string path = dir_ / name;
    EXPECT_TRUE(MakeArchive(path, files));
    Archive* archive = nullptr;
    EXPECT_TRUE(ZFileOpenArchive(path.c_str(), priority, 0, &archive));
    open_.push_back(archive);
    return archive;
  }

  // Passes no archive, so the flags and priorities alone decide who answers. A result of 0 from
  // the open becomes "<missing>", which no test uses as contents. The string is cut to the bytes
  // really read, so a short read shows up as a difference.
  std::string ReadAnywhere(const std::string& name, uint32_t flags = 0) {
    ZFileHandle* file = nullptr;
    if (ZFileOpenFileEx(nullptr, name.c_str(), nullptr, flags, &file) == 0) return "<missing>";
    std::string bytes(ZFileGetFileSize(file), '\0');
    uint32_t read = 0;
    ZFileReadFile(file, bytes.data(), static_cast<uint32_t>(bytes.size()), &read);
    ZFileCloseFile(file);
    return bytes.substr(0, read);
  }

  TempDir dir_;
  // Archives TearDown still has to close. A handle closed by the test itself must not stay here,
  // or it would be closed twice.
  std::vector<Archive*> open_;
};

// Both archives at 2000 beat the one at 0, and between those two the one opened last wins. The
// name in capitals also shows that case does not matter in a look-up.
TEST_F(ZFileLookupTest, HigherPriorityAndThenTheNewerArchiveAnswers) {
  Open("low.vkr", 0, {{"shared.txt", "low"}, {"only-low.txt", "only low"}});
  Open("high-old.vkr", 2000, {{"shared.txt", "high, older"}});
  Archive* newest = Open("high-new.vkr", 2000, {{"shared.txt", "high, newer"}});
  EXPECT_EQ(ReadAnywhere("shared.txt"), "high, newer");
  EXPECT_EQ(ReadAnywhere("ONLY-LOW.TXT"), "only low");
  Archive* foundIn = nullptr;
  // Locating a file must name the same archive that reading it used.
  EXPECT_EQ(ZFileLocateFile(nullptr, "shared.txt", nullptr, 0, &foundIn), 1);
  EXPECT_EQ(foundIn, newest);
}

TEST_F(ZFileLookupTest, DeletionMarkerHidesTheNameInLowerArchives) {
  Open("base.vkr", 0, {{"gone.txt", "still in the base"}, {"kept.txt", "kept"}});
  const std::string patchPath = dir_ / "patch.vkr";
  Archive* patch = nullptr;
  // The patch is closed and opened again before the look-ups, so the marker is read back from the
  // stored archive. Only the second open gives it priority 100, above the base at 0.
  ASSERT_TRUE(ZFileCreateArchive(patchPath.c_str(), 0, 0, &patch, nullptr));
  ASSERT_TRUE(ZFileMarkFileDeleted(patch, "gone.txt"));
  // A name the archive holds already cannot be marked.
  ASSERT_TRUE(AddFile(patch, "new.txt", "new"));
  EXPECT_FALSE(ZFileMarkFileDeleted(patch, "new.txt"));
  ASSERT_TRUE(ZFileCloseArchive(patch));
  ASSERT_TRUE(ZFileOpenArchive(patchPath.c_str(), 100, 0, &patch));
  // This handle did not come from Open(), so it has to be registered by hand.
  open_.push_back(patch);

  EXPECT_EQ(ReadAnywhere("gone.txt"), "<missing>");
  EXPECT_EQ(ZFileGetLastError(), 2u);
  // The internal look-up tells a deletion marker from a name nobody has; the public calls report
  // both as missing, with last error 2.
  EXPECT_EQ(Quorvane::Vakra::FindFile(nullptr, "gone.txt", nullptr, 0, nullptr, nullptr, nullptr, nullptr),
            Quorvane::Vakra::kLookupDeletionMarker);
  EXPECT_EQ(ZFileFileExists(nullptr, "gone.txt", 0, nullptr), 0);
  EXPECT_EQ(ReadAnywhere("kept.txt"), "kept");
  EXPECT_EQ(ReadAnywhere("new.txt"), "new");
  // Looked for below the patch archive only, the base still answers.
  ZFileHandle* file = nullptr;
  EXPECT_EQ(ZFileOpenFile(patch, "gone.txt", 0x1000, &file), 1);
  ZFileCloseFile(file);
}

TEST_F(ZFileLookupTest, DigestSelectsTheMatchingContent) {
  Archive* archive = nullptr;
  const std::string path = dir_ / "md5.vkr";
  ASSERT_TRUE(ZFileCreateArchive(path.c_str(), 0, 0, &archive, nullptr));
  // Checksums are switched on before the files are added, so that both files get a digest to be
  // found by.
  ASSERT_TRUE(ZFileSetChecksumFlags(archive, 5));
  ASSERT_TRUE(AddFile(archive, "a.txt", "alpha"));
  ASSERT_TRUE(AddFile(archive, "b.txt", "beta"));
  ASSERT_TRUE(ZFileCloseArchive(archive));
  ASSERT_TRUE(ZFileOpenArchive(path.c_str(), 0, 0, &archive));
  open_.push_back(archive);
  uint8_t beta[16];
  // The length 4 leaves out the terminating zero, as the stored file has none.
  Quorvane::Hash::MD5(beta, "beta", 4);
  ZFileHandle* file = nullptr;
  // The digest alone finds the file; with a name that does not match it nothing is found.
  ASSERT_EQ(ZFileOpenFileEx(archive, nullptr, beta, 0, &file), 1);
  // The size tells the two files apart: "beta" has 4 bytes, "alpha" has 5.
  EXPECT_EQ(ZFileGetFileSize(file), 4u);
  ZFileCloseFile(file);
  const uint8_t other[16] = {1};
  EXPECT_EQ(ZFileOpenFileEx(archive, "b.txt", other, 0, &file), 0);
  EXPECT_EQ(ZFileGetLastError(), 2u);
}

// The same file name ends up in three places with different contents, so the text that comes back
// tells which place answered.
TEST_F(ZFileLookupTest, DiskFlagsLookOnDiskFirstAndStayInsideTheBasePath) {
  Open("arch.vkr", 0, {{"both.txt", "in the archive"}});
  WriteWholeFile(dir_ / "both.txt", "on disk");
  const std::string absolute = dir_ / "both.txt";
  EXPECT_EQ(ReadAnywhere("both.txt"), "in the archive");
  EXPECT_EQ(ReadAnywhere(absolute, 0x1), "on disk");
  ZFileHandle* file = nullptr;
  // The result says where the file was found: 2 is the disk, 1 an archive.
  EXPECT_EQ(ZFileOpenFileEx(nullptr, absolute.c_str(), nullptr, 0x1, &file), 2);
  ZFileCloseFile(file);
  // The base path is accepted before its folder exists. It lies one level below the first
  // both.txt, so "../both.txt" names a file that is really there, and "<missing>" can only come
  // from the refusal to leave the base path.
  ASSERT_TRUE(ZFileSetBasePath((dir_ / "base").c_str()));
  Quorvane::File::CreateDirectory((dir_ / "base").c_str(), true);
  WriteWholeFile(dir_ / "base/both.txt", "under the base path");
  EXPECT_EQ(ReadAnywhere("both.txt", 0x1), "under the base path");
  EXPECT_EQ(ReadAnywhere("some\\folder\\both.txt", 0x2), "under the base path");
  // Relative names that would leave the base path are not looked for on disk.
  EXPECT_EQ(ReadAnywhere("../both.txt", 0x1 | 0x8), "<missing>");
  // Disk only: the archives are not searched.
  EXPECT_EQ(ReadAnywhere("missing-on-disk.txt", 0x1 | 0x8), "<missing>");
  // Flag 0x8 alone shuts out the archives without asking for the disk, so nothing is left to
  // search although both places have the file.
  EXPECT_EQ(ReadAnywhere("both.txt", 0x8), "<missing>");
}

TEST_F(ZFileLookupTest, ArchiveNoClientHoldsIsSkippedUnlessAsked) {
  Archive* archive = Open("held.vkr", 0, {{"f.txt", "contents"}});
  ZFileHandle* file = nullptr;
  ASSERT_EQ(ZFileOpenFile(archive, "f.txt", 0, &file), 1);
  // The open file keeps the archive alive after its last client closed it.
  ASSERT_TRUE(ZFileCloseArchive(archive));
  // The handle was closed just above, so TearDown must not see it again.
  open_.clear();
  EXPECT_EQ(ReadAnywhere("f.txt"), "<missing>");
  // Flag 0x10 brings archives that only an open file keeps alive back into the search.
  EXPECT_EQ(ReadAnywhere("f.txt", 0x10), "contents");
  ZFileCloseFile(file);
}

TEST_F(ZFileLookupTest, ReadingAtTheEndGivesFewerBytesAndLastError38) {
  Archive* archive = Open("end.vkr", 0, {{"short.txt", "12345"}});
  ZFileHandle* file = nullptr;
  ASSERT_EQ(ZFileOpenFile(archive, "short.txt", 0, &file), 1);
  char buffer[16];
  uint32_t read = 0;
  // A short read still succeeds: 5 of the 16 bytes asked for arrive, and only the count and last
  // error 38 tell that the end was reached. The second read starts at the end and gives 0 bytes,
  // again with success.
  EXPECT_TRUE(ZFileReadFile(file, buffer, sizeof buffer, &read));
  EXPECT_EQ(read, 5u);
  EXPECT_EQ(ZFileGetLastError(), 38u);
  EXPECT_TRUE(ZFileReadFile(file, buffer, sizeof buffer, &read));
  EXPECT_EQ(read, 0u);
  ZFileCloseFile(file);
  // A buffer of one byte has room for the terminator only. The 'x' put there first proves that the
  // call wrote it.
  char name[1] = {'x'};
  EXPECT_TRUE(ZFileGetArchiveName(archive, name, 1));
  EXPECT_EQ(name[0], '\0');
}

TEST_F(ZFileLookupTest, RowsThatPointOutsideTheArchiveAreRefused) {
  const std::string path = dir_ / "rows.vkr";
  ASSERT_TRUE(MakeArchive(path, {{"plain.bin", std::string(3000, 'p'), 0}}));
  ASSERT_TRUE(WithArchive(path, 0, [](Archive* archive) {
    // Shows that the name resolves before the row is changed, so the refusal below comes from the
    // row.
    ASSERT_EQ(ZFileFileExists(archive, "plain.bin", 0, nullptr), 1);
    // A row as a damaged block table could give it: data beyond the archive's end.
    const int32_t block = Quorvane::Vakra::FindNamedBlock(archive, "plain.bin");
    ASSERT_GE(block, 0);
    // Only the table in memory is changed. The archive's end is the first position outside it, so
    // a file with any stored bytes cannot start there.
    archive->fileTable[block].dataPosition = static_cast<int64_t>(archive->archiveEnd);
    ZFileHandle* file = nullptr;
    EXPECT_EQ(ZFileOpenFile(archive, "plain.bin", 0, &file), 0);
    EXPECT_EQ(ZFileGetLastError(), 1006u);
  }));
}

struct RangeQuestion {
  std::string archive;
  uint64_t offset = 0;
  uint64_t length = 0;
};
// The query is a plain function without a context argument, so it leaves what it was asked in a
// global.
RangeQuestion gAsked;

// Answers 2, which differs from the 1 given for local data, so the test can see that the answer is
// passed through.
int32_t SomePending(const char* archive, uint64_t offset, uint64_t length) {
  gAsked = {archive, offset, length};
  return 2;
}

TEST_F(ZFileLookupTest, LocalQueryAsksTheStreamingStorageAboutTheStoredBytes) {
  Archive* archive = Open("streamed.vkr", 0, {{"f.bin", std::string(5000, 'f')}});
  ZFileHandle* file = nullptr;
  ASSERT_EQ(ZFileOpenFile(archive, "f.bin", 0, &file), 1);
  // Without streaming every byte is local.
  EXPECT_EQ(ZFileQueryFileLocal(file, 5), 1);
  EXPECT_EQ(ZFileQueryFileLocal(nullptr, 5), 1);
  // The query is set for the whole library, so it is taken out right after the one call, before
  // any expectation is checked.
  Quorvane::Vakra::SetStreamedRangeQuery(&SomePending);
  EXPECT_EQ(ZFileQueryFileLocal(file, 5), 2);
  Quorvane::Vakra::SetStreamedRangeQuery(nullptr);
  EXPECT_EQ(gAsked.archive, dir_ / "streamed.vkr");
  // The question is put in terms of the stored bytes, their offset and stored size, not the size
  // of the contents.
  EXPECT_EQ(gAsked.offset, ZFileGetStoredOffset(file));
  EXPECT_EQ(gAsked.length, ZFileGetStoredSize(file));
  ZFileCloseFile(file);
}

}  // namespace
