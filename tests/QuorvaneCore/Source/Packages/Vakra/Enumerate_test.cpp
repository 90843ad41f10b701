/*
 * Checks what an archive enumerator reports, status by status, for packed archives and for a plain
 * folder opened as an archive. ListedArchive builds an archive in a temporary directory, and
 * Enumerate walks it and collects (status, name) pairs to compare with an expected list. In those
 * lists 2 is a file, 3 a folder, 4 a deleted name and 6 a buffer too small. The last tests step
 * the enumerator by hand instead, because they change the archive in the middle of a walk.
 */
#include "Quorvane/Vakra/ZFileEnumerate.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "Quorvane/Sys/Debug.h"
#include "Quorvane/Sys/File.h"
#include "Archive.h"
#include "Listfile.h"
#include "Quorvane/Vakra/ZFileArchiveServices.h"
#include "Quorvane/Vakra/ZFileErrors.h"
#include "Quorvane/Vakra/ZFileFiles.h"
#include "Quorvane/Vakra/ZFileOpen.h"
#include "support/TempDir.h"
#include "support/ZFileArchives.h"

namespace {

using namespace Quorvane::Vakra;
using Result = std::vector<std::pair<uint32_t, std::string>>;

// An open flag for ZFileOpenArchive. The 0x10 in the flags given to Enumerate belongs to another
// set and asks for block order.
constexpr uint32_t kWritable = 0x10;

// An archive made through the archive API with the given files (stored as they are), opened.
class ListedArchive {
 public:
  // The archive is always made with names alone. Only when deleted or unlisted has entries is it
  // opened a second time, writable, to be changed and flushed; the open that the tests use comes
  // last and takes openFlags. A name in deleted need not be one of names, since it only gets a
  // marker.
  explicit ListedArchive(const std::vector<std::string>& names, const std::vector<std::string>& deleted = {},
                         const std::vector<std::string>& unlisted = {}, uint32_t openFlags = 0,
                         const ArchiveCreateParams* params = nullptr) {
    const std::string path = dir_ / "listed.vkr";
    std::vector<QuorvaneTest::ArchiveFile> files;
    for (const std::string& name : names) files.push_back({name, "contents of " + name, 0});
    EXPECT_TRUE(QuorvaneTest::MakeArchive(path, files, params));
    if (!deleted.empty() || !unlisted.empty()) {
      Archive* archive = nullptr;
      EXPECT_TRUE(ZFileOpenArchive(path.c_str(), 0, kWritable, &archive));
      for (const std::string& name : deleted) EXPECT_TRUE(ZFileMarkFileDeleted(archive, name.c_str()));
      // A name dropped from the name map before changes are written is missing from the
      // listfile written with them.
      AcquireListfile(archive);
      for (const std::string& name : unlisted) archive->nameMap.erase(name.c_str());
      // Erasing from the map goes around the archive API, while an added file is a change for the
      // flush to write. Expected lists for such an archive therefore have to include "extra".
      if (!unlisted.empty()) {
        EXPECT_TRUE(QuorvaneTest::AddFile(archive, "extra", "x", 0));
      }
      EXPECT_TRUE(ZFileFlushArchive(archive));
      ReleaseListfile(archive);
      EXPECT_TRUE(ZFileCloseArchive(archive));
    }
    EXPECT_TRUE(ZFileOpenArchive(path.c_str(), 0, openFlags, &archive_));
  }
  // This body runs before the members are destroyed, so the archive is closed while dir_ still
  // exists.
  ~ListedArchive() { ZFileCloseArchive(archive_); }
  Archive* Get() const { return archive_; }

 private:
  QuorvaneTest::TempDir dir_;
  Archive* archive_ = nullptr;
};

// Returns the entries in the order the enumerator gave them. A refused open gives the single pair
// (99, "not started"), where 99 is this helper's own mark. A complete and an incomplete end look
// alike in the result, so a test that cares must pass end.
Result Enumerate(Archive* archive, const char* folder, uint32_t flags, uint32_t size = 256,
                 uint32_t* end = nullptr) {
  ZFileEnumerator* enumerator = nullptr;
  Result result;
  if (!ZFileOpenArchiveEnumerator(archive, folder, flags, &enumerator)) {
    result.push_back({99, "not started"});
    return result;
  }
  std::vector<char> buffer(size + 1, '#');
  for (;;) {
    const uint32_t status = ZFileEnumeratorNext(enumerator, buffer.data(), size);
    if (status == kEnumerationEnd || status == kEnumerationEndIncomplete || status == kEnumerationBufferTooSmall) {
      if (end != nullptr) *end = status;
      // Once over, it stays over.
      if (status == kEnumerationBufferTooSmall) result.push_back({status, ""});
      EXPECT_NE(ZFileEnumeratorNext(enumerator, buffer.data(), size), kEnumerationFile);
      break;
    }
    // The pair holds its own copy of the name, as the next step reuses the buffer.
    result.push_back({status, buffer.data()});
  }
  EXPECT_TRUE(ZFileCloseEnumerator(enumerator));
  return result;
}

// No folder is added by itself: A, A\B, A\B\C and C exist only as parts of these paths. The order
// is deliberately not sorted, so a sorted listing differs from the order of writing.
const std::vector<std::string> kNames = {"A\\B\\f", "A\\g", "C\\h", "top", "A\\B\\C\\deep"};

TEST(Enumerate, FoldersComeOnceOutermostFirst) {
  ListedArchive archive(kNames);
  // The flags add up: 0x1 goes into subfolders, 0x2 asks for files and 0x4 for folders. The first
  // name in sorted order, A\B\C\deep, brings out its three folders before itself; A\B\f then needs
  // no new folder.
  EXPECT_EQ(Enumerate(archive.Get(), nullptr, 0x7), (Result{{3, "A"},
                                                             {3, "A\\B"},
                                                             {3, "A\\B\\C"},
                                                             {2, "A\\B\\C\\deep"},
                                                             {2, "A\\B\\f"},
                                                             {2, "A\\g"},
                                                             {3, "C"},
                                                             {2, "C\\h"},
                                                             {2, "top"}}));
  // Below a folder, not recursive: its folders and files directly in it, relative to it.
  EXPECT_EQ(Enumerate(archive.Get(), "a/", 0x6), (Result{{3, "B"}, {2, "g"}}));
  EXPECT_EQ(Enumerate(archive.Get(), "A\\B", 0x3), (Result{{2, "C\\deep"}, {2, "f"}}));
  EXPECT_EQ(Enumerate(archive.Get(), nullptr, 0x5), (Result{{3, "A"}, {3, "A\\B"}, {3, "A\\B\\C"}, {3, "C"}}));
}

TEST(Enumerate, FlagsWithoutFilesOrFoldersAreRefused) {
  ListedArchive archive(kNames);
  // 0x19 is 0x10 + 0x8 + 0x1: block order, deleted names and recursion together still name neither
  // files nor folders.
  for (uint32_t flags : {0x1u, 0x8u, 0x0u, 0x19u}) {
    // Starts as a non-null value so that the null check proves the failed open cleared it.
    ZFileEnumerator* enumerator = reinterpret_cast<ZFileEnumerator*>(1);
    EXPECT_FALSE(ZFileOpenArchiveEnumerator(archive.Get(), nullptr, flags, &enumerator)) << flags;
    EXPECT_EQ(enumerator, nullptr);
    EXPECT_EQ(ZFileGetLastError(), 87u);
    EXPECT_STREQ(Quorvane::Debug::GetErrorStack()->text, "ZFileOpenArchiveEnumerator- ZFILE_ERROR_INVALID_PARAMETER");
  }
  ZFileEnumerator* enumerator = nullptr;
  // The flags are valid here, so error 6 can only come from the handle, which is not an open
  // archive.
  EXPECT_FALSE(ZFileOpenArchiveEnumerator(reinterpret_cast<Archive*>(0x1234), nullptr, 2, &enumerator));
  EXPECT_EQ(ZFileGetLastError(), 6u);
}

TEST(Enumerate, IncompleteListfile) {
  ListedArchive archive({"b", "a", "c"}, {}, {"c"});
  // Without 0x10 the open itself is refused, because "c" is in the archive but not in its
  // listfile.
  EXPECT_EQ(Enumerate(archive.Get(), nullptr, 0x2), (Result{{99, "not started"}}));
  uint32_t end = 0;
  // Block order starts anyway; names come by block index, and the end says incomplete.
  EXPECT_EQ(Enumerate(archive.Get(), nullptr, 0x12, 256, &end), (Result{{2, "b"}, {2, "a"}, {2, "extra"}}));
  EXPECT_EQ(end, kEnumerationEndIncomplete);
}

TEST(Enumerate, BlockOrderFollowsTheData) {
  ListedArchive archive({"y\\x", "w", "z"});
  // The folder y comes just before the first file in it, so block order puts it first. Sorted by
  // name, "w" goes ahead of it.
  EXPECT_EQ(Enumerate(archive.Get(), nullptr, 0x17), (Result{{3, "y"}, {2, "y\\x"}, {2, "w"}, {2, "z"}}));
  EXPECT_EQ(Enumerate(archive.Get(), nullptr, 0x7), (Result{{2, "w"}, {3, "y"}, {2, "y\\x"}, {2, "z"}}));
}

TEST(Enumerate, BufferSizes) {
  ListedArchive archive({"dir\\abc"});
  // One character more than the name is enough; an equal size ends the enumeration.
  EXPECT_EQ(Enumerate(archive.Get(), "dir", 0x2, 4), (Result{{2, "abc"}}));
  EXPECT_EQ(Enumerate(archive.Get(), "dir", 0x2, 3), (Result{{6, ""}}));
  // The folder is reported before its file, so the walk already stops at "dir": three characters
  // and the terminator.
  EXPECT_EQ(Enumerate(archive.Get(), nullptr, 0x6, 3), (Result{{6, ""}})) << "folder \"dir\" needs 4";
}

TEST(Enumerate, DeletionMarkers) {
  ListedArchive archive({"kept"}, {"gone"});
  EXPECT_EQ(Enumerate(archive.Get(), nullptr, 0x2), (Result{{2, "kept"}}));
  // 0xA is 0x2 + 0x8. Without 0x8 the marker for "gone" is passed over silently.
  EXPECT_EQ(Enumerate(archive.Get(), nullptr, 0xA), (Result{{4, "gone"}, {2, "kept"}}));
}

TEST(Enumerate, FolderArchiveOnDisk) {
  QuorvaneTest::TempDir dir;
  for (const char* folder : {"X", "X/Z", "Y", "Y/empty"}) {
    ASSERT_TRUE(Quorvane::File::CreateDirectory((dir / folder).c_str(), true));
  }
  for (const char* file : {"b", "a", "X/f1", "X/Z/f2", "Y/f3"}) QuorvaneTest::WriteWholeFile(dir / file, "x");
  Archive* archive = nullptr;
  ASSERT_TRUE(ZFileOpenArchive(dir.Path().c_str(), 0, 0, &archive));
  // Set to true first, so the check below passes only if the query writes false.
  bool hasContainer = true;
  ZFileQueryHasContainer(archive, &hasContainer);
  ASSERT_FALSE(hasContainer);
  // On disk a folder's files come before its subfolders: Y\f3 precedes Y\empty, although "empty"
  // sorts first. An empty folder is listed too.
  EXPECT_EQ(Enumerate(archive, nullptr, 0x7), (Result{{2, "a"},
                                                      {2, "b"},
                                                      {3, "X"},
                                                      {2, "X\\f1"},
                                                      {3, "X\\Z"},
                                                      {2, "X\\Z\\f2"},
                                                      {3, "Y"},
                                                      {2, "Y\\f3"},
                                                      {3, "Y\\empty"}}));
  EXPECT_EQ(Enumerate(archive, "X", 0x6), (Result{{2, "f1"}, {3, "Z"}}));
  EXPECT_EQ(Enumerate(archive, nullptr, 0x3), (Result{{2, "a"}, {2, "b"}, {2, "X\\f1"}, {2, "X\\Z\\f2"}, {2, "Y\\f3"}}));
  EXPECT_EQ(Enumerate(archive, nullptr, 0x2, 1), (Result{{6, ""}}));
  EXPECT_EQ(Enumerate(archive, "missing", 0x2), (Result{{99, "not started"}}));
  ZFileCloseArchive(archive);
}

TEST(Enumerate, MD5ToHex) {
  uint8_t digest[16];
  // Gives 16 different bytes, with letters and leading zeros among the digits: i = 0 gives 10
  // (0A), i = 1 gives 27 (1B), and i = 15 gives 265, cut to 9 (09).
  for (int i = 0; i < 16; ++i) digest[i] = static_cast<uint8_t>(i * 17 + 10);
  char out[40] = "untouched";
  // The text needs 32 digits and a terminator, so 32 is one short and must leave out unchanged.
  EXPECT_FALSE(MD5ToHex(digest, out, 32));
  EXPECT_STREQ(out, "untouched");
  EXPECT_TRUE(MD5ToHex(digest, out, 33));
  EXPECT_STREQ(out, "0A1B2C3D4E5F708192A3B4C5D6E7F809");
}

}  // namespace

namespace {

TEST(Enumerate, NamesRemovedBetweenTwoStepsAreSkipped) {
  ListedArchive archive({"a", "b", "c", "d"}, {}, {}, kWritable);
  ZFileEnumerator* enumerator = nullptr;
  ASSERT_TRUE(ZFileOpenArchiveEnumerator(archive.Get(), nullptr, 0x7, &enumerator));
  char buffer[64];
  ASSERT_EQ(ZFileEnumeratorNext(enumerator, buffer, sizeof buffer), kEnumerationFile);
  EXPECT_STREQ(buffer, "a");
  // The walk stands at the next name when a writer removes it (and the one just given).
  EXPECT_EQ(ZFileRemoveFile(archive.Get(), "b", 0), 1);
  EXPECT_EQ(ZFileRemoveFile(archive.Get(), "a", 0), 1);
  std::vector<std::string> rest;
  while (ZFileEnumeratorNext(enumerator, buffer, sizeof buffer) == kEnumerationFile) rest.emplace_back(buffer);
  EXPECT_EQ(rest, (std::vector<std::string>{"c", "d"}));
  EXPECT_TRUE(ZFileCloseEnumerator(enumerator));
}

// An archive without deletion markers when the walk starts gets one meanwhile: the name it
// hides is reported as hidden, not as a file.
TEST(Enumerate, AMarkerAddedDuringTheWalkIsSeen) {
  ListedArchive archive({"a", "b"}, {}, {}, kWritable);
  ZFileEnumerator* enumerator = nullptr;
  ASSERT_TRUE(ZFileOpenArchiveEnumerator(archive.Get(), nullptr, 0xA, &enumerator));
  char buffer[64];
  ASSERT_EQ(ZFileEnumeratorNext(enumerator, buffer, sizeof buffer), kEnumerationFile);
  EXPECT_STREQ(buffer, "a");
  // "c" was not a file in this archive; the marker alone makes the name appear.
  ASSERT_TRUE(ZFileMarkFileDeleted(archive.Get(), "c"));
  Result rest;
  // Runs on while the status is above both end values, so deleted names are collected along with
  // files.
  for (uint32_t status; (status = ZFileEnumeratorNext(enumerator, buffer, sizeof buffer)) > kEnumerationEndIncomplete;) {
    rest.push_back({status, buffer});
  }
  EXPECT_EQ(rest, (Result{{kEnumerationFile, "b"}, {kEnumerationDeleted, "c"}}));
  EXPECT_TRUE(ZFileCloseEnumerator(enumerator));
}

}  // namespace
