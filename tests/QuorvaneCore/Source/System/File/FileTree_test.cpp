// Folders and names: enumeration, creating and removing folders, case-insensitive look-ups,
// absolute paths, roots, free space and the working directory.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <climits>
#include <map>
#include <string>

#include "Quorvane/Sys/Debug.h"
#include "Quorvane/Sys/File.h"
#include "Quorvane/Sys/FileLayer.h"
#include "support/ErrorProbe.h"
#include "support/TempDir.h"

namespace File = Quorvane::File;
using QuorvaneTest::ReadWholeFile;
using QuorvaneTest::RunCommand;
using QuorvaneTest::WriteWholeFile;

namespace {

// Travels through EnumerateDirectory as the context pointer and gathers what Collect is shown. A
// negative stopAfter means no limit.
struct Listing {
  std::map<std::string, bool> entries;  // name: is a folder
  std::string folder;
  int stopAfter = -1;
};

// The return value tells the enumeration whether to go on. The entry is stored before the limit is
// tested, so with stopAfter 2 the first call gives 1 < 2 and continues, and the second gives 2 < 2
// and stops with both entries kept.
bool Collect(const File::EnumEntry* entry) {
  auto* listing = static_cast<Listing*>(entry->context);
  listing->entries[entry->name] = entry->isDirectory;
  listing->folder = entry->directory;
  return listing->stopAfter < 0 || static_cast<int>(listing->entries.size()) < listing->stopAfter;
}

// Restores the working directory when the test ends.
class WorkingDirectory {
 public:
  WorkingDirectory() {
    // An empty string marks a failed getcwd, and the destructor then leaves the working directory
    // alone.
    if (getcwd(saved_, sizeof saved_) == nullptr) saved_[0] = '\0';
  }
  ~WorkingDirectory() {
    if (saved_[0] != '\0' && chdir(saved_) != 0) ADD_FAILURE() << "cannot return to " << saved_;
  }

 private:
  char saved_[PATH_MAX];
};

class FileTree : public ::testing::Test {
 protected:
  // Several tests compare the last error with an exact value, so one left by an earlier test must
  // not leak in. The folder is new for each test too, because the framework constructs a fresh
  // fixture object every time.
  void SetUp() override { QuorvaneTest::ClearErrors(); }
  QuorvaneTest::TempDir dir_;
};

TEST_F(FileTree, EnumerationWithLinks) {
  WriteWholeFile(dir_ / "file", "x");
  mkdir((dir_ / "folder").c_str(), 0755);
  ASSERT_EQ(symlink("file", (dir_ / "to-file").c_str()), 0);
  ASSERT_EQ(symlink("folder", (dir_ / "to-folder").c_str()), 0);
  ASSERT_EQ(symlink("nowhere", (dir_ / "dangling").c_str()), 0);
  ASSERT_EQ(mkfifo((dir_ / "fifo").c_str(), 0600), 0);  // neither file nor folder: skipped

  // With resolution, a link takes the kind of its target and the dangling one drops out for want
  // of a target. Without it, the three links are all listed as non-folders, even the one that
  // points to a folder.
  struct Case {
    bool noLinkResolution;
    std::map<std::string, bool> expected;
  } cases[] = {
      {false, {{"file", false}, {"folder", true}, {"to-file", false}, {"to-folder", true}}},
      {true, {{"file", false}, {"folder", true}, {"to-file", false}, {"to-folder", false}, {"dangling", false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.noLinkResolution);
    Listing listing;
    ASSERT_TRUE(File::EnumerateDirectory(dir_.Path().c_str(), &listing, Collect, c.noLinkResolution));
    EXPECT_EQ(listing.entries, c.expected);
    EXPECT_EQ(listing.folder, dir_.Path());
  }

  // A callback that stops early makes the whole enumeration return false, though the entries
  // already delivered stay in the listing.
  Listing stopped;
  stopped.stopAfter = 2;
  EXPECT_FALSE(File::EnumerateDirectory(dir_.Path().c_str(), &stopped, Collect, false));
  EXPECT_EQ(stopped.entries.size(), 2u);

  // An independent count of the plain entries.
  EXPECT_EQ(RunCommand("find '" + dir_.Path() + "' -mindepth 1 -maxdepth 1 -not -type p | wc -l"), "5\n");

  Listing none;
  EXPECT_FALSE(File::EnumerateDirectory((dir_ / "missing").c_str(), &none, Collect, false));
  EXPECT_EQ(Quorvane::Debug::GetLastError(), 8);
  EXPECT_FALSE(File::EnumerateDirectory(dir_.Path().c_str(), &none, nullptr, false));
}

TEST_F(FileTree, CreateAndRemoveFolders) {
  struct Case {
    std::string path;
    bool recursive;
    bool made;
    const char* check;  // folder that must exist afterwards
  } cases[] = {
      {dir_ / "a/b/c", true, true, "a/b/c"},
      {dir_ / "a/b/c", true, true, "a/b/c"},  // already there
      {dir_ / "x\\y\\z", true, true, "x/y/z"},
      {dir_ / "t/u/", true, true, "t/u"},
      {dir_ / "p/q", false, false, nullptr},  // parent missing
      {dir_ / "p", false, true, "p"},
      {dir_ / "p", false, true, "p"},
  };
  // The rows share one folder and depend on their order: "p/q" must fail while "p" is missing, and
  // only then is "p" made. Repeated rows show that an existing folder counts as success.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(File::CreateDirectory(c.path.c_str(), c.recursive), c.made);
    if (c.check != nullptr) {
      EXPECT_TRUE(File::IsDirectory((dir_ / c.check).c_str()));
    }
  }
  EXPECT_TRUE(File::CreateDirectoryEx("", true, true));
  EXPECT_FALSE(File::CreateDirectory(nullptr, true));
  // A plain file in the middle of the path cannot act as a parent, so even recursive creation has
  // to fail.
  WriteWholeFile(dir_ / "plain", "x");
  EXPECT_FALSE(File::CreateDirectory((dir_ / "plain/sub").c_str(), true));

  // "a/b" still holds "c" at this point, so the refusal must come before "c" is removed.
  EXPECT_FALSE(File::RemoveDirectory((dir_ / "a/b").c_str()));  // not empty
  EXPECT_TRUE(File::RemoveDirectory((dir_ / "a/b/c").c_str()));
  EXPECT_FALSE(File::IsDirectory((dir_ / "a/b/c").c_str()));
}

TEST_F(FileTree, PathsLongerThanTheInlineBuffer) {
  std::string path = dir_.Path();
  // Six components of 200 characters, each with its slash, add 1206 characters to the folder's own
  // path, while a single name stays within the usual limit of 255.
  for (int i = 0; i < 6; ++i) path += "/" + std::string(200, static_cast<char>('a' + i));
  ASSERT_GT(path.size(), 1200u);
  ASSERT_TRUE(File::CreateDirectory(path.c_str(), true));
  const std::string file = path + "/File.bin";
  ASSERT_TRUE(File::TouchFile(file.c_str(), 0x40F));
  std::string otherCase = file;
  // "File.bin" has eight characters, so this index is its capital F. The look-up must then succeed
  // by another spelling on a long path as well.
  otherCase[otherCase.size() - 8] = 'f';
  EXPECT_EQ(File::Exists(otherCase.c_str()), File::kKindFile);
  char absolute[4096];
  ASSERT_TRUE(File::GetAbsolutePath((path + "/./x/../File.bin").c_str(), absolute, sizeof absolute));
  EXPECT_EQ(absolute, file);
  ASSERT_TRUE(File::Delete(file.c_str()));
  EXPECT_EQ(File::Exists(file.c_str()), File::kKindMissing);
}

// The system expects a case-insensitive file system: names that exist under another spelling
// are found, new names keep the spelling they are given.
TEST_F(FileTree, CaseInsensitiveLookUps) {
  ASSERT_TRUE(File::CreateDirectory((dir_ / "Data/Sub").c_str(), true));
  WriteWholeFile(dir_ / "Data/Sub/File.TXT", "contents");
  const std::string root = dir_.Path();

  EXPECT_EQ(File::Exists((root + "/DATA\\sub").c_str()), File::kKindDirectory);
  EXPECT_EQ(File::Exists((root + "/data/sub/file.txt").c_str()), File::kKindFile);
  EXPECT_EQ(File::Exists((root + "/data/sub/missing.txt").c_str()), File::kKindMissing);
  char* data = nullptr;
  uint32_t size = 0;
  // The buffer belongs to the caller and is released with Memory::Free. The string comparison
  // below reads up to a zero byte, so it also relies on one following the eight bytes of contents.
  ASSERT_TRUE(File::LoadFile((root + "/data/SUB/file.txt").c_str(), &data, &size, 0));
  EXPECT_STREQ(data, "contents");
  Quorvane::Memory::Free(data);
  File::FileInfo info = {};
  ASSERT_TRUE(File::GetFileInfo((root + "/data/sub/FILE.txt").c_str(), &info));
  EXPECT_EQ(info.size, 8);

  // Opening with create finds the existing file instead of making a second one.
  File::StreamRecord* file = nullptr;
  ASSERT_TRUE(File::Open((root + "/data/sub/file.txt").c_str(), File::OpenRead | File::OpenWrite, &file));
  File::Close(file);
  EXPECT_FALSE(File::Open((root + "/data/sub/FILE.txt").c_str(), 0x802, &file));  // create new: it exists
  // The existing parts must resolve to "Data/Sub" while the new last names keep their capitals.
  // The find output would show a second tree if "data/sub" had been created literally.
  ASSERT_TRUE(File::TouchFile((root + "/data/sub/New.Bin").c_str(), 0x40F));
  ASSERT_TRUE(File::CreateDirectory((root + "/data/sub/more/Deeper").c_str(), true));
  EXPECT_EQ(RunCommand("cd '" + root + "' && find . | sort"),
            ".\n./Data\n./Data/Sub\n./Data/Sub/File.TXT\n./Data/Sub/New.Bin\n./Data/Sub/more\n./Data/Sub/more/Deeper\n");

  Listing listing;
  ASSERT_TRUE(File::EnumerateDirectory((root + "/data/sub").c_str(), &listing, Collect, false));
  EXPECT_EQ(listing.entries.size(), 3u);
  // The callback gets the folder as spelled on disk, not as the caller typed it.
  EXPECT_EQ(listing.folder, root + "/Data/Sub");

  // Both ends are matched without regard to case: the source name finds "New.Bin", and the target
  // lands in the existing "Data" under the new name as given.
  ASSERT_TRUE(File::Move((root + "/data/sub/new.bin").c_str(), (root + "/data/Moved.bin").c_str()));
  EXPECT_TRUE(File::IsPlainFile((dir_ / "Data/Moved.bin").c_str()));
  ASSERT_TRUE(File::Delete((root + "/DATA/moved.BIN").c_str()));
  EXPECT_FALSE(File::IsPlainFile((dir_ / "Data/Moved.bin").c_str()));
  ASSERT_TRUE(File::RemoveDirectory((root + "/data/SUB/MORE/deeper").c_str()));
  EXPECT_FALSE(File::IsDirectory((dir_ / "Data/Sub/more/Deeper").c_str()));
}

TEST_F(FileTree, AbsolutePathsAreTextual) {
  WorkingDirectory restore;
  // Relative rows are resolved against the working directory, so it has to be set before the table
  // is run.
  ASSERT_TRUE(File::SetWorkingDirectory(dir_.Path().c_str()));
  char cwd[PATH_MAX];
  ASSERT_TRUE(File::GetWorkingDirectory(cwd, sizeof cwd));
  EXPECT_EQ(cwd, dir_.Path());
  const std::string here = dir_.Path();
  // No row needs its path to exist. In "/a/b/../../c" the first ".." removes "b", but the second
  // stays because "a" is the first component after the root. A leading double slash is kept, three
  // shrink to two, and a final "." goes while the slash before it remains.
  struct Case {
    std::string path;
    std::string expected;
  } cases[] = {
      {"a\\b\\..\\c", here + "/a/c"},
      {"/x/./y/.", "/x/y/"},
      {"/x//y", "/x/y"},
      {"//x", "//x"},
      {"///x", "//x"},
      {"/a/b/../../c", "/a/../c"},
      {"/a/..", "/a/.."},
      {"/", "/"},
      {"name", here + "/name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    char out[PATH_MAX] = "";
    ASSERT_TRUE(File::GetAbsolutePath(c.path.c_str(), out, sizeof out));
    EXPECT_EQ(out, c.expected);
  }
  // A result that does not fit is not cut into another path.
  char small[8] = "keep";
  EXPECT_FALSE(File::GetAbsolutePath("/long/er/path", small, sizeof small));
  EXPECT_STREQ(small, "keep");
  // The limit applies to the result, not the input: "/ab/./de" would need nine bytes with its
  // terminator, but "/ab/de" needs seven and fits into eight.
  EXPECT_TRUE(File::GetAbsolutePath("/ab/./de", small, sizeof small));
  EXPECT_STREQ(small, "/ab/de");

  // Unlike GetAbsolutePath, which leaves a buffer that is too small as it was, this call empties
  // it on failure.
  char tiny[2] = "x";
  EXPECT_FALSE(File::GetWorkingDirectory(tiny, sizeof tiny));
  EXPECT_STREQ(tiny, "");
  EXPECT_FALSE(File::SetWorkingDirectory((dir_ / "missing").c_str()));
}

TEST_F(FileTree, RootLengths) {
  // A volume root counts the separator after the volume name if there is one, hence 14 against 13.
  // "Volumes" must match as a whole component, in either case and with either slash; other
  // absolute paths have a root of 1 and relative ones 0.
  struct Case {
    const char* path;
    int length;
  } cases[] = {
      {"/Volumes/Disk/a", 14}, {"/Volumes/Disk", 13}, {"\\volumes\\Disk\\a", 14}, {"/Volumes/", 9},
      {"/Volumesx/a", 1},      {"/Users/a", 1},       {"a/b", 0},                {"", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(File::GetRootLength(c.path), c.length) << c.path;
  EXPECT_EQ(File::GetRootLength(nullptr), 0);
  File::FileStackRequest request;
  request.code = File::kOpIsSeparator;
  for (const char* path : {"/a", "\\a"}) {
    request.path = path;
    EXPECT_TRUE(File::SendToTop(&request)) << path;
  }
  // Only the first character decides, so a separator later in the path does not count. The request
  // keeps its code from above.
  request.path = "a/";
  EXPECT_FALSE(File::SendToTop(&request));
}

TEST_F(FileTree, FreeSpaceOfThePathOrItsNearestAncestor) {
  struct statvfs volume;
  ASSERT_EQ(statvfs(dir_.Path().c_str(), &volume), 0);
  // f_bavail counts blocks open to unprivileged users, in units of f_frsize. Both are widened
  // before the multiplication so that large volumes do not overflow.
  const int64_t expected = static_cast<int64_t>(volume.f_bavail) * static_cast<int64_t>(volume.f_frsize);
  // Other programs write meanwhile; a small margin keeps the comparison honest.
  const int64_t margin = int64_t{256} << 20;
  // Paths that do not exist yet must report the volume of the nearest existing parent, with either
  // slash and with a trailing one.
  for (const std::string& path : {dir_.Path(), dir_ / "not/yet/there", dir_ / "not\\yet\\", dir_.Path() + "/"}) {
    SCOPED_TRACE(path);
    EXPECT_NEAR(static_cast<double>(File::GetFreeSpace(path.c_str())), static_cast<double>(expected),
                static_cast<double>(margin));
  }
  EXPECT_EQ(File::GetFreeSpace(nullptr), 0);
  EXPECT_EQ(File::GetFreeSpace(""), 0);
  // A relative name that is missing has no existing parent in its text to fall back on, so the
  // result is 0 with the error also expected for a missing folder.
  EXPECT_EQ(File::GetFreeSpace("relative-and-missing"), 0);
  EXPECT_EQ(Quorvane::Debug::GetLastError(), 8);
}

}  // namespace
