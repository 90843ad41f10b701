// Opening archives: the header search in the container, names resolved under the base path,
// folder archives and views, tables that fail to load, and the write-cache backup undoing an
// interrupted change at the next open.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Quorvane/Sys/ByteOrder.h"
#include "Quorvane/Sys/File.h"
#include "Archive.h"
#include "ArchiveChanges.h"
#include "FileLookup.h"
#include "IOStream.h"
#include "Quorvane/Vakra/ZFileArchiveServices.h"
#include "Quorvane/Vakra/ZFileErrors.h"
#include "Quorvane/Vakra/ZFileFiles.h"
#include "Quorvane/Vakra/ZFileOpen.h"
#include "Quorvane/Vakra/ZFileRead.h"
#include "Quorvane/Vakra/ZFileStream.h"
#include "support/ErrorProbe.h"
#include "support/FaultLayer.h"
#include "support/TempDir.h"
#include "support/ZFileArchives.h"

using namespace QuorvaneTest;
using Quorvane::Vakra::Archive;

namespace {

// Open flag for archives that are to be changed. The same bit given when a file is opened has
// another meaning.
constexpr uint32_t kWritable = 0x10;

// Builds the 12-byte block that may stand before an archive: four signature bytes, the size of the
// user data, and the distance from the block's start to the archive header, both little endian.
std::string UserDataBlock(uint32_t size, uint32_t distance) {
  std::string block(12, '\0');
  std::memcpy(block.data(), "VKR\x1B", 4);
  Quorvane::Bytes::StoreLE32(block.data() + 4, size);
  Quorvane::Bytes::StoreLE32(block.data() + 8, distance);
  return block;
}

// Fills up with zeros so that what is appended next starts exactly at the given size. Longer input
// would be cut.
std::string Padded(std::string bytes, size_t size) {
  bytes.resize(size, '\0');
  return bytes;
}

// Looks through the errors recorded since the last ClearErrors(), so a test that expects several
// errors has to clear between them.
bool ErrorsMention(const std::string& text) {
  for (const std::string& entry : ErrorTexts()) {
    if (entry.find(text) != std::string::npos) return true;
  }
  return false;
}

class ZFileOpenTest : public testing::Test {
 protected:
  void SetUp() override { ClearErrors(); }
  // Fault injection and the base path both act on the whole process, so a test that stopped
  // halfway must not hand them on.
  void TearDown() override {
    FaultLayer::Reset();
    ZFileSetBasePath("/");
  }

  // A small archive made by the library itself, as bytes.
  std::string ArchiveBytes(const std::string& name, const std::string& contents, bool version3 = false) {
    const std::string path = dir_ / "made.vkr";
    Quorvane::Vakra::ArchiveCreateParams params;
    ZFileInitCreateParams(&params);
    params.newTables = version3 ? 1 : 0;
    EXPECT_TRUE(MakeArchive(path, {{name, contents, 0x200}}, &params));
    std::string bytes = ReadWholeFile(path);
    // The file is removed once its bytes are read, so the next call can create an archive under
    // the same name.
    Quorvane::File::Delete(path.c_str());
    return bytes;
  }

  // Keeps three outcomes apart: the placeholder stays if the archive did not open and the callback
  // never ran, "<missing>" means it opened without the name, and anything else is the contents.
  // Opening has side effects here, since it can restore a backup.
  std::string Contents(const std::string& path, const std::string& name, uint32_t flags = 0) {
    std::string contents = "<not an archive>";
    WithArchive(path, flags, [&](Archive* archive) { contents = ReadOrMissing(archive, name); });
    return contents;
  }

  TempDir dir_;
};

TEST_F(ZFileOpenTest, HeaderAfterAUserDataBlockIsFoundWithoutScanning) {
  const std::string path = dir_ / "user.vkr";
  WriteWholeFile(path, Padded(UserDataBlock(100, 1024), 1024) + ArchiveBytes("a.txt", "behind user data"));
  Archive* archive = nullptr;
  // Flag 0x8 forbids scanning, so only the distance in the user data block can lead to the header
  // at 1024.
  ASSERT_TRUE(ZFileOpenArchive(path.c_str(), 0, 0x8, &archive));
  EXPECT_EQ(archive->archiveBase, 1024u);
  // The user data begins right behind the block's three 4-byte fields and is 100 bytes long, as
  // the block says.
  EXPECT_EQ(archive->userDataPosition, 12u);
  EXPECT_EQ(archive->userDataSize, 100u);
  EXPECT_EQ(ReadOrMissing(archive, "a.txt"), "behind user data");
  ZFileCloseArchive(archive);
}

// Both archives hold the same name with different contents, so the contents tell which header was
// taken. Flag 0x20 asks for the last one.
TEST_F(ZFileOpenTest, FirstValidHeaderWinsUnlessTheLastIsAskedFor) {
  const std::string path = dir_ / "two.vkr";
  const std::string first = ArchiveBytes("which.txt", "first");
  // Padding would cut a longer archive and spoil the first header's tables.
  ASSERT_LE(first.size(), 4096u);
  WriteWholeFile(path, Padded(first, 4096) + ArchiveBytes("which.txt", "second"));
  EXPECT_EQ(Contents(path, "which.txt"), "first");
  EXPECT_EQ(Contents(path, "which.txt", 0x20), "second");
  // With no scan the header must be at the start: here it is.
  EXPECT_EQ(Contents(path, "which.txt", 0x8), "first");
}

TEST_F(ZFileOpenTest, ContainersWithoutAValidHeaderAreNotArchives) {
  // 44 bytes are a whole version-1 header, so the 43-byte case falls one byte short of one.
  const std::string header = ArchiveBytes("x", "y").substr(0, 44);
  struct Container {
    const char* name;
    std::string bytes;
  };
  const Container cases[] = {
      {"43 bytes", header.substr(0, 43)},
      // A whole version-1 header whose tables lie beyond the end of the container.
      {"44 bytes", header},
      {"garbage", std::string(8192, 'z')},
      {"header behind garbage, no scan", std::string(512, 'z') + ArchiveBytes("x", "y")},
  };
  for (const Container& c : cases) {
    const std::string path = dir_ / "bad.vkr";
    WriteWholeFile(path, c.bytes);
    Archive* archive = nullptr;
    // The open flag is taken from the case's name, so renaming that case would change what it
    // tests.
    const uint32_t flags = std::string(c.name).find("no scan") != std::string::npos ? 0x8 : 0;
    EXPECT_FALSE(ZFileOpenArchive(path.c_str(), 0, flags, &archive)) << c.name;
    EXPECT_EQ(archive, nullptr);
    EXPECT_EQ(ZFileGetLastError(), 108u) << c.name;
    EXPECT_TRUE(ErrorsMention("OpenArchive - ZFILE_ERROR_NOT_ARCHIVE - " + path)) << c.name;
    // Each container must produce its own error text, not be satisfied by the one before.
    ClearErrors();
  }
  // Scanning finds the header behind the garbage.
  const std::string path = dir_ / "scan.vkr";
  // The header sits at 1536 here, and without flag 0x8 the search reaches it.
  WriteWholeFile(path, std::string(1536, 'z') + ArchiveBytes("x", "found"));
  EXPECT_EQ(Contents(path, "x"), "found");
}

TEST_F(ZFileOpenTest, Version3HeaderWithABadDigestIsSkipped) {
  std::string bad = ArchiveBytes("which.txt", "damaged", true);
  // Exclusive-or with a value other than zero changes the byte whatever it was. The rest of the
  // first archive is whole, so without the digest check it would win as the first header and give
  // "damaged".
  bad[200] ^= 0x55;  // inside the header's own MD5
  const std::string path = dir_ / "digest.vkr";
  WriteWholeFile(path, Padded(bad, 8192) + ArchiveBytes("which.txt", "intact", true));
  EXPECT_EQ(Contents(path, "which.txt"), "intact");
}

TEST_F(ZFileOpenTest, NamesResolveUnderTheBasePath) {
  ASSERT_TRUE(MakeArchive(dir_ / "based.vkr", {{"f", "under the base path"}}));
  // The archive was made by its full path; from here on the bare name is enough.
  ASSERT_TRUE(ZFileSetBasePath(dir_.Path().c_str()));
  EXPECT_EQ(Contents("based.vkr", "f"), "under the base path");

  Archive* archive = nullptr;
  EXPECT_FALSE(ZFileOpenArchive("missing.vkr", 0, 0, &archive));
  EXPECT_EQ(ZFileGetLastError(), 2u);
  // The error text has the resolved path, not the name that was passed in.
  EXPECT_TRUE(ErrorsMention("ZFileOpenArchive - ZFILE_ERROR_FILE_NOT_FOUND - " + dir_.Path() + "/missing.vkr"));

  // The limit is 258 characters with the leading slash: "/" and 257 letters pass, "/" and 258
  // letters are refused. The accepted path does not exist, so only its form is checked.
  const std::string longest(258, 'p');
  EXPECT_TRUE(ZFileSetBasePath(("/" + longest.substr(1)).c_str()));
  EXPECT_FALSE(ZFileSetBasePath(("/" + std::string(258, 'p')).c_str()));
  EXPECT_EQ(ZFileGetLastError(), 161u);
  EXPECT_TRUE(ErrorsMention("ZFileSetBasePath - ZFILE_ERROR_BAD_PATHNAME"));
}

// A directory opens as an archive too. Its files are found on disk, so look-ups and removals
// answer 2 instead of 1, and names may use either slash.
TEST_F(ZFileOpenTest, FolderArchiveServesFilesInsideItsFolderOnly) {
  Quorvane::File::CreateDirectory((dir_ / "folder/sub").c_str(), true);
  WriteWholeFile(dir_ / "folder/sub/inside.txt", "inside");
  WriteWholeFile(dir_ / "outside.txt", "outside");
  Archive* folder = nullptr;
  ASSERT_TRUE(ZFileOpenArchive((dir_ / "folder").c_str(), 0, 0, &folder));
  EXPECT_EQ(ZFileFileExists(folder, "sub\\inside.txt", 0, nullptr), 2);
  EXPECT_EQ(ReadOrMissing(folder, "sub/inside.txt"), "inside");
  // outside.txt really exists, so a result of 0 for it means the name was refused. The second name
  // goes down one folder and up two, which checks that the whole path is followed and not just its
  // start.
  for (const char* escaping : {"..\\outside.txt", "sub/../../outside.txt", "/etc/hostname"}) {
    EXPECT_EQ(ZFileFileExists(folder, escaping, 0, nullptr), 0) << escaping;
    ZFileHandle* file = nullptr;
    EXPECT_FALSE(ZFileCreateFile(folder, escaping, 1, 0, &file)) << escaping;
  }
  // Files made in the folder archive are plain files in its folder.
  ZFileHandle* file = nullptr;
  // The folder "new" does not exist yet; creating the file makes it as well.
  ASSERT_TRUE(ZFileCreateFile(folder, "new/made.txt", 4, 0, &file));
  ASSERT_TRUE(ZFileWriteFile(file, "made", 4));
  ZFileCloseFile(file);
  EXPECT_EQ(ReadWholeFile(dir_ / "folder/new/made.txt"), "made");
  EXPECT_EQ(ZFileRemoveFile(folder, "new\\made.txt", 0), 2);
  EXPECT_FALSE(Quorvane::File::IsPlainFile((dir_ / "folder/new/made.txt").c_str()));
  ZFileCloseArchive(folder);
}

// A view puts its prefix before each name, with or without a slash at the prefix's end, and a view
// of a view joins both: "file.txt" in the deeper one is "sub\\deeper\\file.txt" in the archive.
// The other file.txt at the top would show if a prefix were lost.
TEST_F(ZFileOpenTest, ViewFindsNamesUnderItsPrefix) {
  const std::string path = dir_ / "viewed.vkr";
  ASSERT_TRUE(MakeArchive(path, {{"sub\\deeper\\file.txt", "in the view"}, {"file.txt", "at the top"}}));
  Archive* archive = nullptr;
  ASSERT_TRUE(ZFileOpenArchive(path.c_str(), 0, 0, &archive));
  Archive* view = nullptr;
  ASSERT_TRUE(ZFileOpenArchiveView(archive, "sub/", 10, &view));
  Archive* deeper = nullptr;
  ASSERT_TRUE(ZFileOpenArchiveView(view, "deeper", 10, &deeper));
  EXPECT_EQ(ReadOrMissing(view, "deeper\\file.txt"), "in the view");
  EXPECT_EQ(ReadOrMissing(deeper, "file.txt"), "in the view");
  EXPECT_EQ(ReadOrMissing(archive, "file.txt"), "at the top");
  ZFileHandle* file = nullptr;
  ASSERT_EQ(ZFileOpenFile(deeper, "file.txt", 0, &file), 1);
  // The open file remembers the view it was opened through, not the archive that has the data.
  EXPECT_EQ(file->Stream()->baseArchive, deeper);
  ZFileCloseFile(file);
  // The views keep the archive they view until they are closed themselves.
  EXPECT_TRUE(ZFileCloseArchive(archive));
  EXPECT_EQ(ReadOrMissing(view, "deeper\\file.txt"), "in the view");
  // The outer view is closed before the one made from it, so the order of closing is not tied to
  // the order of opening.
  EXPECT_TRUE(ZFileCloseArchive(view));
  EXPECT_TRUE(ZFileCloseArchive(deeper));
}

TEST_F(ZFileOpenTest, ArchiveWhoseTablesFailToLoadIsEmptyAndRefusesChanges) {
  const std::string path = dir_ / "damaged.vkr";
  ASSERT_TRUE(MakeArchive(path, {{"a", "one"}, {"b", "two"}}));
  std::string bytes = ReadWholeFile(path);
  // The header keeps the position of the hash table at byte 16. Changing the table's first 32
  // bytes leaves the header valid, so the archive is still recognised.
  const uint32_t hashTable = Quorvane::Bytes::LoadLE32(bytes.data() + 16);
  for (int i = 0; i < 32; ++i) bytes[hashTable + i] ^= 0x5A;
  WriteWholeFile(path, bytes);
  // The open itself succeeds, so callers cannot tell from its result that the tables were
  // unusable; they see an archive without names that turns down every change tried here.
  ASSERT_TRUE(WithArchive(path, kWritable, [](Archive* archive) {
    EXPECT_EQ(ZFileFileExists(archive, "a", 0, nullptr), 0);
    ZFileHandle* file = nullptr;
    EXPECT_FALSE(ZFileCreateFile(archive, "c", 1, 0, &file));
    EXPECT_EQ(ZFileRemoveFile(archive, "a", 0), 0);
  }));
  // Nothing was written back over the archive, and no backup is left.
  EXPECT_TRUE(ReadWholeFile(path) == bytes);
  EXPECT_FALSE(Quorvane::File::IsPlainFile((path + ".writeCacheBackup").c_str()));
}

// A change that was never written leaves the container without a header and a backup beside it;
// closing without saving leaves exactly that.
class WriteCacheBackupTest : public ZFileOpenTest {
 protected:
  // Keeps the finished archive's bytes, because a restore has to give back exactly these and not
  // just readable files.
  void SetUp() override {
    ZFileOpenTest::SetUp();
    path_ = dir_ / "backed.vkr";
    ASSERT_TRUE(MakeArchive(path_, {{"keep.txt", "old contents"}, {"more.bin", std::string(50000, 'm')}}));
    original_ = ReadWholeFile(path_);
  }

  // Stands in for a process that died in the middle of a change: one file added, one removed,
  // nothing saved. The last two checks make sure that the container alone is no longer an archive,
  // so a later successful read proves the restore.
  void LeaveInterruptedChange() {
    Archive* archive = nullptr;
    ASSERT_TRUE(ZFileOpenArchive(path_.c_str(), 0, kWritable, &archive));
    ASSERT_TRUE(AddFile(archive, "new.txt", std::string(20000, 'n')));
    EXPECT_EQ(ZFileRemoveFile(archive, "more.bin", 0), 1);
    ASSERT_TRUE(ZFileCloseArchiveWithoutSaving(archive));
    ASSERT_TRUE(Quorvane::File::IsPlainFile(backup().c_str()));
    ASSERT_NE(ReadWholeFile(path_).substr(0, 4), "VKR\x1A");
  }

  // The backup lies beside its container under the container's full name with this suffix.
  std::string backup() const { return path_ + ".writeCacheBackup"; }

  std::string path_;
  std::string original_;
};

// Even an open without the write flag writes the container back and then removes the backup.
TEST_F(WriteCacheBackupTest, ReadOnlyOpenRestoresTheArchiveAsItWas) {
  LeaveInterruptedChange();
  EXPECT_EQ(Contents(path_, "keep.txt"), "old contents");
  EXPECT_TRUE(ReadWholeFile(path_) == original_);
  EXPECT_FALSE(Quorvane::File::IsPlainFile(backup().c_str()));
}

// In a backup, 24 bytes of record come before the saved 44-byte header. Here the record is all
// zero, so the backup must be dropped without touching the container, which is still intact.
TEST_F(WriteCacheBackupTest, IncompleteBackupIsDiscarded) {
  // A backup whose record was never written: the container was not touched yet.
  WriteWholeFile(backup(), std::string(24, '\0') + original_.substr(0, 44));
  EXPECT_EQ(Contents(path_, "keep.txt"), "old contents");
  EXPECT_FALSE(Quorvane::File::IsPlainFile(backup().c_str()));
  EXPECT_TRUE(ReadWholeFile(path_) == original_);
}

TEST_F(WriteCacheBackupTest, BackupThatDoesNotFitItsArchiveIsKeptAndNotApplied) {
  LeaveInterruptedChange();
  std::string saved = ReadWholeFile(backup());
  // The saved tail now starts elsewhere than the saved header says its archive ends.
  Quorvane::Bytes::StoreLE64(saved.data() + 12, Quorvane::Bytes::LoadLE64(saved.data() + 12) + 512);
  // Byte 12 of the record holds the position of the saved tail; it is now 512 too high and
  // contradicts the saved header.
  WriteWholeFile(backup(), saved);
  const std::string damaged = ReadWholeFile(path_);
  // With no restore the container still lacks its header, so the open fails. Both files stay as
  // they were, byte for byte, since together they hold all that is left of the archive.
  EXPECT_EQ(Contents(path_, "keep.txt"), "<not an archive>");
  EXPECT_TRUE(ReadWholeFile(path_) == damaged);
  EXPECT_TRUE(ReadWholeFile(backup()) == saved);
}

TEST_F(WriteCacheBackupTest, FailedBackupFailsTheChangeAndChangesNothing) {
  FaultLayer::Install();
  // With kOpen the backup cannot be created; with kWrite it can be created but not filled. Both
  // have to stop the change before the container is touched.
  for (FaultOperation operation : {FaultOperation::kOpen, FaultOperation::kWrite}) {
    ASSERT_TRUE(WithArchive(path_, kWritable, [&](Archive* archive) {
      // The fault begins after the archive was opened and ends with the callback, so neither the
      // open nor the close is disturbed by it.
      ScopedFault fault(operation, 1, true);
      ZFileHandle* file = nullptr;
      EXPECT_FALSE(ZFileCreateFile(archive, "new.txt", 1, 0, &file));
      EXPECT_EQ(ZFileRemoveFile(archive, "keep.txt", 0), 0);
    }));
    // A backup that was only started must be gone too, or the next open would find it.
    EXPECT_TRUE(ReadWholeFile(path_) == original_);
    EXPECT_FALSE(Quorvane::File::IsPlainFile(backup().c_str()));
  }
  // Without the fault the same change goes through.
  ASSERT_TRUE(WithArchive(path_, kWritable, [](Archive* archive) { EXPECT_TRUE(AddFile(archive, "new.txt", "n")); }));
  EXPECT_EQ(Contents(path_, "new.txt"), "n");
  EXPECT_FALSE(Quorvane::File::IsPlainFile(backup().c_str()));
}

TEST_F(WriteCacheBackupTest, FailedWriteOfTheChangesKeepsTheBackupForTheNextOpen) {
  FaultLayer::Install();
  Archive* archive = nullptr;
  ASSERT_TRUE(ZFileOpenArchive(path_.c_str(), 0, kWritable, &archive));
  // Added before the fault begins, so the backup is complete by the time the writes start failing.
  ASSERT_TRUE(AddFile(archive, "new.txt", "new"));
  {
    // Every write of the rewrite fails: the tables and the header never reach the container.
    ScopedFault fault(FaultOperation::kWrite, 1, true);
    EXPECT_FALSE(ZFileCloseArchive(archive));
  }
  EXPECT_TRUE(Quorvane::File::IsPlainFile(backup().c_str()));
  // This open does the restore and the next one reads the restored archive. The new file is lost
  // with the failed change, while the old contents are whole.
  EXPECT_EQ(Contents(path_, "keep.txt"), "old contents");
  EXPECT_EQ(Contents(path_, "new.txt"), "<missing>");
  EXPECT_FALSE(Quorvane::File::IsPlainFile(backup().c_str()));
}

}  // namespace

TEST_F(WriteCacheBackupTest, OpeningAgainWhileAWriterIsAtWorkRestoresNothing) {
  Archive* writer = nullptr;
  ASSERT_TRUE(ZFileOpenArchive(path_.c_str(), 0, kWritable, &writer));
  ASSERT_TRUE(AddFile(writer, "new.txt", std::string(20000, 'n')));
  ASSERT_TRUE(Quorvane::File::IsPlainFile(backup().c_str()));
  // A second open of the same container in this process, and its close, leave the writer's
  // backup and its changes alone.
  Archive* reader = nullptr;
  // The second open may be refused or succeed; the test allows both and closes only what was
  // opened. What counts is that the backup, which looks like that of an interrupted change, is
  // left to the writer.
  if (ZFileOpenArchive(path_.c_str(), 0, 0, &reader)) ZFileCloseArchive(reader);
  EXPECT_TRUE(Quorvane::File::IsPlainFile(backup().c_str()));
  // Only the writer's own close saves the change and removes the backup.
  ASSERT_TRUE(ZFileCloseArchive(writer));
  EXPECT_FALSE(Quorvane::File::IsPlainFile(backup().c_str()));
  EXPECT_EQ(Contents(path_, "new.txt"), std::string(20000, 'n'));
  EXPECT_EQ(Contents(path_, "keep.txt"), "old contents");
}

TEST_F(WriteCacheBackupTest, RestoreKeepsWhatTheContainerHoldsAfterTheArchive) {
  // A block behind the archive, as a strong signature sits, survives a discarded change.
  const std::string trailer = "NGIS" + std::string(256, '\x5A');
  // The container is now longer than the archive in it by 4 + 256 = 260 bytes, so the restore
  // cannot simply end the file where the archive ends.
  WriteWholeFile(path_, original_ + trailer);
  LeaveInterruptedChange();
  EXPECT_EQ(Contents(path_, "keep.txt"), "old contents");
  EXPECT_TRUE(ReadWholeFile(path_) == original_ + trailer);
  EXPECT_FALSE(Quorvane::File::IsPlainFile(backup().c_str()));
}
