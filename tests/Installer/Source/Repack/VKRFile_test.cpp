/*
 * Each test reads from a temporary archive holding a 70000-byte random payload and an empty file,
 * opened once in the fixture and shared through its raw handle. Reads go through static whole-file
 * helpers, through a file object that is opened and closed, or through a bare handle the caller
 * must close. The remaining tests cover failures: absent names, damaged data and sizes beyond 32
 * bits, with checks on what the status says and what state is left behind.
 */
#include "Repack/VKRFile.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "Quorvane/Sys/Using.h"
#include "Quorvane/Vakra/ZFile.h"
#include "support/RandomData.h"
#include "support/TempDir.h"
#include "support/ZFileArchives.h"

namespace {

std::string Text(const InstallerStatus& status) { return status.text.c_str(); }

class VKRFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    payload = QuorvaneTest::RandomBytes(70000, 9);
    ASSERT_TRUE(QuorvaneTest::MakeArchive(path, {{"data\\payload.bin", payload}, {"empty.txt", "", 0}}));
    ASSERT_TRUE(ZFileOpenArchive(path.c_str(), 10, 0, &archive));
  }
  // Runs before the members are destroyed, so the archive is closed while its folder still exists.
  // The null check covers a failed open, in SetUp or in a test that reopens the archive.
  void TearDown() override {
    if (archive) ZFileCloseArchive(archive);
  }
  Quorvane::Using::GlobalUse use;
  QuorvaneTest::TempDir dir;
  std::string path = dir / "test.vkr";
  std::string payload;
  Quorvane::Vakra::Archive* archive = nullptr;
};

TEST_F(VKRFileTest, ReadsAWholeFileFromItsArchiveOrFromAnyArchive) {
  VKRFile::ByteBuffer buffer;
  ASSERT_EQ(VKRFile::ReadWholeFile("data\\payload.bin", archive, buffer).level, InstallerStatus::kOk);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer.Data()), buffer.Size()), payload);
  // No archive is passed here; the name is found because the fixture's archive is open.
  VKRFile::ByteBuffer any;
  ASSERT_EQ(VKRFile::ReadWholeFileAnyArchive("data\\payload.bin", any).level, InstallerStatus::kOk);
  EXPECT_EQ(any.Size(), payload.size());

  VKRFile file;
  ASSERT_EQ(file.OpenFromArchive("data\\payload.bin", archive).level, InstallerStatus::kOk);
  EXPECT_TRUE(file.IsOpen());
  EXPECT_EQ(file.GetArchiveName(), Quorvane::STL::String(path.c_str()));
  EXPECT_NE(file.GetCRC32(), 0u);
  uint32_t size = 0;
  ASSERT_EQ(file.GetFileSize(size).level, InstallerStatus::kOk);
  EXPECT_EQ(size, payload.size());
  EXPECT_EQ(file.Close().level, InstallerStatus::kOk);
  EXPECT_FALSE(file.IsOpen());
  // The name belongs to the open file, so after Close a fixed placeholder is returned instead of
  // the old path.
  EXPECT_EQ(file.GetArchiveName(), Quorvane::STL::String("<unknown>"));
}

// A detached handle (its stream no longer holds the archive) still reads the file's bytes.
TEST_F(VKRFileTest, ADetachedHandleReadsWithoutHoldingItsArchive) {
  System_Vakra::FileHandle* handle = nullptr;
  const uint8_t none[16] = {};
  ASSERT_EQ(VKRFile::OpenDetachedHandle("data\\payload.bin", none, archive, 0, &handle).level, InstallerStatus::kOk);
  std::string bytes(payload.size(), '\0');
  uint32_t read = 0;
  ASSERT_TRUE(ZFileReadFile(handle, bytes.data(), static_cast<uint32_t>(bytes.size()), &read));
  EXPECT_EQ(read, payload.size());
  EXPECT_TRUE(bytes == payload);
  // Left uninitialised on purpose of the check below: GetMD5 has to write all 16 bytes even when
  // no file is open.
  uint8_t md5[16];
  VKRFile plain;
  plain.GetMD5(md5);  // no handle: all zero
  EXPECT_EQ(std::memcmp(md5, none, 16), 0);
  // No file object owns this handle, so the test closes it itself.
  ZFileCloseFile(handle);
  System_Vakra::FileHandle* missing = nullptr;
  EXPECT_EQ(VKRFile::OpenDetachedHandle("absent", none, archive, 0, &missing).level, InstallerStatus::kError);
  EXPECT_EQ(missing, nullptr);
}

TEST_F(VKRFileTest, AnEmptyFileGivesAnEmptyBuffer) {
  // Starts with room for 16 bytes, so the checks show that reading an empty file drops the earlier
  // storage.
  VKRFile::ByteBuffer buffer(16);
  ASSERT_EQ(VKRFile::ReadWholeFile("empty.txt", archive, buffer).level, InstallerStatus::kOk);
  EXPECT_EQ(buffer.Size(), 0u);
  EXPECT_EQ(buffer.Data(), nullptr);
}

TEST_F(VKRFileTest, AMissingFileNamesTheArchiveItWasLookedFor) {
  VKRFile file;
  InstallerStatus inArchive = file.OpenFromArchive("nothing.here", archive);
  EXPECT_EQ(inArchive.level, InstallerStatus::kError);
  EXPECT_EQ(inArchive.action.code, Action::kFileError);
  EXPECT_NE(Text(inArchive).find(path), std::string::npos) << Text(inArchive);
  EXPECT_NE(Text(inArchive).find("(VKRFile::OpenFromArchive)"), std::string::npos);
  const uint8_t none[16] = {};
  // The second argument picks the overload: a byte array here, an archive handle above.
  InstallerStatus anywhere = file.OpenFromArchive("nothing.here", none);
  // Searched everywhere: no archive is named.
  EXPECT_EQ(Text(anywhere).find(" in archive "), std::string::npos) << Text(anywhere);
  EXPECT_NE(Text(anywhere).find("\"nothing.here\""), std::string::npos) << Text(anywhere);
  EXPECT_FALSE(file.IsOpen());
  // Locating fails quietly.
  InstallerStatus located = file.Locate("nothing.here", none, archive);
  EXPECT_EQ(located.level, InstallerStatus::kError);
  EXPECT_TRUE(located.text.empty());
  EXPECT_EQ(file.Locate("empty.txt", none, archive).level, InstallerStatus::kOk);
}

// A damaged entry fails its read; the buffer that held older bytes is emptied.
TEST_F(VKRFileTest, AFailedReadFreesTheBuffer) {
  // Closed before the file is rewritten, and set to null so that TearDown does not close it a
  // second time if reopening fails.
  ZFileCloseArchive(archive);
  archive = nullptr;
  std::string bytes = QuorvaneTest::ReadWholeFile(path);
  const size_t at = bytes.find(payload.substr(0, 0)) + 2000;
  // XOR with a nonzero value changes every byte it touches, and the second bound stops at the end
  // of a shorter archive.
  for (size_t i = at; i < at + 20000 && i < bytes.size(); ++i) bytes[i] = static_cast<char>(bytes[i] ^ 0xA5);
  QuorvaneTest::WriteWholeFile(path, bytes);
  if (!ZFileOpenArchive(path.c_str(), 10, 0, &archive)) GTEST_SKIP() << "the damage reached the tables";
  VKRFile::ByteBuffer buffer(32);
  InstallerStatus status = VKRFile::ReadWholeFile("data\\payload.bin", archive, buffer);
  ASSERT_EQ(status.level, InstallerStatus::kError) << Text(status);
  EXPECT_EQ(buffer.Size(), 0u);
  EXPECT_EQ(buffer.Data(), nullptr);
}

// Sizes of 4 GiB and more do not fit the installer's 32-bit sizes (a sparse disk file, which an
// open without an archive finds on disk first).
TEST_F(VKRFileTest, RefusesSizesFrom4GiB) {
  const std::string big = dir / "big.bin";
  QuorvaneTest::WriteWholeFile(big, "");
  // 4294967295 is the largest value a uint32_t holds, so this length must still be reported
  // exactly.
  ASSERT_EQ(truncate(big.c_str(), 4294967295LL), 0);
  VKRFile file;
  const uint8_t none[16] = {};
  ASSERT_EQ(file.OpenFromArchive(big.c_str(), none).level, InstallerStatus::kOk);
  uint32_t size = 0;
  EXPECT_EQ(file.GetFileSize(size).level, InstallerStatus::kOk);
  EXPECT_EQ(size, 4294967295u);
  file.Close();
  // One byte more would wrap to 0 in 32 bits, so the size query must fail; opening the file still
  // succeeds.
  ASSERT_EQ(truncate(big.c_str(), 4294967296LL), 0);
  ASSERT_EQ(file.OpenFromArchive(big.c_str(), none).level, InstallerStatus::kOk);
  InstallerStatus status = file.GetFileSize(size);
  EXPECT_EQ(status.level, InstallerStatus::kError);
  // The caller asked for GetFileSize, but the message carries the name of the method that reports
  // the limit.
  EXPECT_NE(Text(status).find("(VKRFile::GetCompressedFileSize)"), std::string::npos) << Text(status);
}

}  // namespace
