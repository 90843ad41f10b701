// Opening, reading, writing and querying real files through the stack.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "Quorvane/Sys/Debug.h"
#include "Quorvane/Sys/File.h"
#include "Quorvane/Sys/FileLayer.h"
#include "Quorvane/Sys/Memory.h"
#include "support/ErrorProbe.h"
#include "support/RandomData.h"
#include "support/TempDir.h"

namespace File = Quorvane::File;
using QuorvaneTest::ErrorTexts;
using QuorvaneTest::RandomBytes;
using QuorvaneTest::ReadWholeFile;
using QuorvaneTest::WriteWholeFile;

namespace {

// The entries include "." and ".." and the descriptor that opendir itself holds, so the number
// means something only as a difference between two calls. It is 0 when the folder cannot be
// opened.
int OpenDescriptorCount() {
  int count = 0;
  if (DIR* dir = opendir("/proc/self/fd")) {
    while (readdir(dir) != nullptr) ++count;
    closedir(dir);
  }
  return count;
}

// Asks the system by path and not through the library, so it shows what is on disk whatever size
// an open handle remembers. Every failing stat gives -1, the value the case table uses for a
// missing file.
int64_t FileSize(const std::string& path) {
  struct stat status;
  return stat(path.c_str(), &status) == 0 ? status.st_size : -1;
}

int LastError() { return Quorvane::Debug::GetLastError(); }

// Handles that come from OpenOrFail are kept in open_ and closed in TearDown, so an ASSERT that
// leaves a test early does not leak them. TearDown runs before the members are destroyed, so the
// files are closed while dir_ still exists.
class FileIo : public ::testing::Test {
 protected:
  void SetUp() override { QuorvaneTest::ClearErrors(); }
  void TearDown() override {
    for (File::StreamRecord* file : open_) File::Close(file);
  }

  // A function that returns a value cannot use ASSERT, so a failed open is only recorded here and
  // null is returned. The test then goes on with that null.
  File::StreamRecord* OpenOrFail(const std::string& path, uint32_t flags) {
    File::StreamRecord* file = nullptr;
    EXPECT_TRUE(File::Open(path.c_str(), flags, &file)) << path;
    if (file != nullptr) open_.push_back(file);
    return file;
  }
  // Takes the handle out of open_ first, since TearDown would otherwise close it a second time.
  // Tests use this when they must look at the file after its close.
  void CloseNow(File::StreamRecord* file) {
    std::erase(open_, file);
    File::Close(file);
  }

  QuorvaneTest::TempDir dir_;
  std::vector<File::StreamRecord*> open_;
};

// Each row prepares a path, opens it with raw or named flags and checks the result, the handle,
// the last error, the exact pushed text and the size left on disk.
TEST_F(FileIo, OpenFlagsAgainstRealFiles) {
  enum Before { kNothing, kFile, kFolder };
  struct Case {
    const char* what;
    Before before;
    uint32_t flags;
    bool opens;
    int code;                // last error after a failure
    const char* entryStart;  // the pushed text, followed by the path
    int64_t sizeAfter;       // -1: nothing there
  } cases[] = {
      {"no access bits", kFile, 0, false, 8, "Posix Open - Bad file mode - ", 5},
      {"a folder", kFolder, 0x1005, false, 2, "Posix Read - File not found - ", -2},
      {"must exist, missing", kNothing, 0x1005, false, 4, "Posix Open - ", -1},
      {"read alone creates", kNothing, File::OpenRead, true, 0, nullptr, 0},
      {"create new over a file", kFile, 0x802, false, 4, "Posix Open - ", 5},
      {"create new", kNothing, 0x802, true, 0, nullptr, 0},
      {"create always truncates", kFile, 0x402, true, 0, nullptr, 0},
      {"truncate", kFile, 0x102, true, 0, nullptr, 0},
      {"plain write keeps the data", kFile, File::OpenWrite, true, 0, nullptr, 5},
      {"marker file", kNothing, 0x40F, true, 0, nullptr, 0},
  };
  // The first search for a missing name opens the name cache's one lasting descriptor.
  EXPECT_EQ(File::Exists((dir_ / "warm-up").c_str()), File::kKindMissing);
  // Counted after the warm-up search, so the name cache's descriptor is in both counts. The
  // comparison after the loop then also covers the failed opens, which must give back whatever
  // they had opened on the way.
  const int descriptorsBefore = OpenDescriptorCount();
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QuorvaneTest::ClearErrors();
    // The running index gives each row a name of its own, case0 to case9, so no row meets a file
    // left by the one before it.
    const std::string path = dir_ / ("case" + std::to_string(index++));
    if (c.before == kFile) WriteWholeFile(path, "hello");
    if (c.before == kFolder) mkdir(path.c_str(), 0755);
    File::StreamRecord* file = nullptr;
    ASSERT_EQ(File::Open(path.c_str(), c.flags, &file), c.opens);
    if (c.opens) {
      ASSERT_NE(file, nullptr);
      EXPECT_STREQ(file->name, path.c_str());
      // The size is asked while the handle is open: 0 after the truncating rows, 5 for the plain
      // write that keeps "hello".
      EXPECT_EQ(File::QueryOpenFileInfo(file)->size, c.sizeAfter);
      File::Close(file);
    } else {
      // A failed open must leave the caller's pointer null and push exactly one entry. For the row
      // without access bits that is "Posix Open - Bad file mode - " followed by the path, with
      // code 8.
      EXPECT_EQ(file, nullptr);
      EXPECT_EQ(LastError(), c.code);
      const auto texts = ErrorTexts();
      ASSERT_EQ(texts.size(), 1u);
      EXPECT_EQ(texts[0], c.entryStart + path);
    }
    // -2 marks the folder row: a folder's own size depends on the file system, so there is nothing
    // fixed to compare with.
    if (c.sizeAfter != -2) {
      EXPECT_EQ(FileSize(path), c.sizeAfter);
    }
  }
  EXPECT_EQ(OpenDescriptorCount(), descriptorsBefore);
}

TEST_F(FileIo, NewFilesAndFoldersNeverWritableByOthers) {
  // With an empty umask the system holds back no permission bits, so the modes found below are the
  // ones the library asked for: 0664 for a file and 0775 for a folder, neither writable by others.
  const mode_t previous = umask(0);
  const std::string file = dir_ / "new.bin";
  const std::string folder = dir_ / "new";
  const bool touched = File::TouchFile(file.c_str(), 0x40F);
  const bool made = File::CreateDirectory(folder.c_str(), false);
  // The usual mask must still count: 0664 without the bits of 022 is 0644.
  umask(022);
  const std::string usual = dir_ / "usual.bin";
  const bool touchedUsual = File::TouchFile(usual.c_str(), 0x40F);
  // The umask belongs to the whole process, so it is restored before the first ASSERT, which could
  // leave the test and pass the changed mask on to later ones.
  umask(previous);
  ASSERT_TRUE(touched && made && touchedUsual);
  struct stat status;
  ASSERT_EQ(stat(file.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0664u);
  ASSERT_EQ(stat(folder.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0775u);
  ASSERT_EQ(stat(usual.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0644u);
}

TEST_F(FileIo, AppendAndDeleteOnClose) {
  const std::string path = dir_ / "log.txt";
  WriteWholeFile(path, "12345");
  File::StreamRecord* file = OpenOrFail(path, File::OpenWrite | File::OpenAppend);
  int64_t position = -1;
  ASSERT_TRUE(File::GetPosition(file, &position));
  // Opening for append puts the position behind the five existing bytes, so "678" follows them and
  // the file reads "12345678".
  EXPECT_EQ(position, 5);
  ASSERT_TRUE(File::WriteExact(file, "678", 3));
  CloseNow(file);
  EXPECT_EQ(ReadWholeFile(path), "12345678");

  const std::string scratch = dir_ / "scratch";
  file = OpenOrFail(scratch, File::OpenRead | File::OpenWrite | File::OpenDeleteOnClose);
  EXPECT_EQ(File::Exists(scratch.c_str()), 0);  // the name is gone, the data lives on
  ASSERT_TRUE(File::WriteAtCount(file, "data", 0, 4, 0));
  char back[4];
  // The count goes in as the room in the buffer and comes back as the bytes read, here 4 both
  // times.
  uint32_t count = sizeof back;
  ASSERT_TRUE(File::ReadAt(file, back, 0, &count, 0));
  EXPECT_EQ(std::string(back, count), "data");
}

TEST_F(FileIo, CacheModes) {
  const std::string path = dir_ / "uncached";
  WriteWholeFile(path, "abc");
  File::StreamRecord* file = OpenOrFail(path, File::OpenRead | File::OpenWrite | File::OpenNoCache);
  // The handle is already uncached, so the first round asks for the mode it has and the second
  // switches back with 0. Both must succeed, and the read afterwards shows that the handle still
  // delivers its data.
  for (uint32_t mode : {uint32_t{File::OpenNoCache}, 0u}) {
    File::FileStackRequest request;
    request.code = File::kOpSetCacheMode;
    request.file = file;
    request.openFlags = mode;
    EXPECT_TRUE(File::SendToTop(&request)) << mode;
  }
  char back[3];
  EXPECT_TRUE(File::ReadExact(file, back, 3));
  EXPECT_EQ(std::string(back, 3), "abc");
}

TEST_F(FileIo, ReadAtOffsetsAndShortReads) {
  std::string data(100, '\0');
  // Every byte holds its own index, so a read from a wrong offset shows up as wrong contents and
  // not only as a wrong count.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i);
  const std::string path = dir_ / "hundred";
  WriteWholeFile(path, data);
  File::StreamRecord* file = OpenOrFail(path, 0x1005);
  // Only the last row uses this position. It expects the 5 bytes from 95 to 99, so it also shows
  // that the reads at explicit offsets before it did not move the position.
  ASSERT_TRUE(File::SetPosition(file, 95, 0));
  // Running into the end is a success with a smaller count, plus code 7: 100 bytes asked at offset
  // 90 give 10. Reading exactly up to the end, or asking for 0 bytes, leaves no error behind.
  struct Case {
    int64_t offset;  // negative: the current position (95)
    uint32_t count;
    uint32_t got;
    int code;  // last error afterwards
  } cases[] = {
      {0, 100, 100, 0}, {90, 100, 10, 7}, {100, 10, 0, 7}, {5000, 10, 0, 7}, {50, 0, 0, 0}, {-1, 10, 5, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    QuorvaneTest::ClearErrors();
    char buffer[128];
    uint32_t count = c.count;
    ASSERT_TRUE(File::ReadAt(file, buffer, c.offset, &count, 0));
    EXPECT_EQ(count, c.got);
    const size_t start = c.offset < 0 ? 95 : static_cast<size_t>(c.offset);
    if (c.got > 0) {
      EXPECT_EQ(std::string(buffer, c.got), data.substr(start, c.got));
    }
    EXPECT_EQ(LastError(), c.code);
    const auto texts = ErrorTexts();
    // The end of the file is recorded as one entry even though the call returned true, so callers
    // have to look at the count and not at the result alone.
    if (c.code == 7) {
      ASSERT_EQ(texts.size(), 1u);
      EXPECT_EQ(texts[0], "Posix Read - End of File - " + path);
    } else {
      EXPECT_TRUE(texts.empty());
    }
  }
}

TEST_F(FileIo, SequentialReadsAndReadExact) {
  const std::string path = dir_ / "six";
  WriteWholeFile(path, "abcdef");
  File::StreamRecord* file = OpenOrFail(path, 0x1005);
  char buffer[10];
  uint32_t count = 4;
  ASSERT_TRUE(File::Read(file, buffer, &count));
  EXPECT_EQ(std::string(buffer, count), "abcd");
  // The count must be set again before each call because Read overwrites it. Of six bytes the
  // first call takes 4, and the second asks for 4 and gets the 2 that are left.
  count = 4;
  ASSERT_TRUE(File::Read(file, buffer, &count));
  EXPECT_EQ(std::string(buffer, count), "ef");

  ASSERT_TRUE(File::SetPosition(file, 0, 0));
  QuorvaneTest::ClearErrors();
  // Where Read would report 6 bytes and succeed, ReadExact treats fewer than the 10 requested as a
  // failure with the end-of-file code.
  EXPECT_FALSE(File::ReadExact(file, buffer, 10));
  EXPECT_EQ(LastError(), 7);
  // Rewinds again so the next read starts at 0 however far the failed one got. Exactly six bytes
  // then fit, and no end of file is reported.
  ASSERT_TRUE(File::SetPosition(file, 0, 0));
  EXPECT_TRUE(File::ReadExact(file, buffer, 6));
}

TEST_F(FileIo, SystemErrorsAndNullArguments) {
  const std::string path = dir_ / "f";
  WriteWholeFile(path, "xyz");
  File::StreamRecord* reader = OpenOrFail(path, 0x1005);
  uint32_t count = 3;
  EXPECT_FALSE(File::WriteAt(reader, "abc", 0, &count, 0));
  EXPECT_EQ(count, 3u);  // a failed write keeps the requested count
  // Numbers from the system are stored with 100 added, which keeps them apart from the library's
  // own small codes. EBADF is 9 on Linux, so the last error is 109 and SystemErrorOf gives 9 back.
  EXPECT_EQ(LastError(), 100 + EBADF);
  EXPECT_EQ(ErrorTexts().at(0), "Posix Write - " + path);

  File::StreamRecord* writer = OpenOrFail(path, File::OpenWrite | File::OpenMustExist);
  char buffer[3];
  count = 3;
  EXPECT_FALSE(File::Read(writer, buffer, &count));
  // Unlike the failed write above, a failed read sets the count to 0, so a caller who looks only
  // at the count does not use the untouched buffer.
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(LastError(), 100 + EBADF);
  EXPECT_EQ(ErrorTexts().at(0), "Posix Read - " + path);
  EXPECT_EQ(File::SystemErrorOf(LastError()), EBADF);

  // A device that is always full, as a disk that fills: the system's number comes back out.
  File::StreamRecord* full = nullptr;
  // The device is not present everywhere, so this part runs only where it can be written to.
  if (access("/dev/full", W_OK) == 0) {
    ASSERT_TRUE(File::Open("/dev/full", File::OpenWrite | File::OpenReadShared | File::OpenMustExist, &full));
    EXPECT_FALSE(File::WriteAtCount(full, "abc", -1, 3, 0));
    EXPECT_EQ(File::SystemErrorOf(LastError()), ENOSPC);
    File::Close(full);
  }
  // The layer's own codes carry no system number.
  EXPECT_FALSE(File::Open((dir_ / "missing").c_str(), File::OpenRead | File::OpenMustExist, &full));
  EXPECT_EQ(File::SystemErrorOf(LastError()), 0);

  EXPECT_FALSE(File::Read(nullptr, buffer, &count));
  EXPECT_FALSE(File::Read(reader, buffer, nullptr));
  EXPECT_FALSE(File::Flush(nullptr));
  EXPECT_FALSE(File::Open(nullptr, File::OpenRead, nullptr));
  // A null handle still yields a record to read from, with size -1 and no name, so the result can
  // be dereferenced without a check.
  EXPECT_EQ(File::QueryOpenFileInfo(nullptr)->size, -1);
  EXPECT_EQ(File::QueryOpenFileInfo(nullptr)->name, nullptr);
}

TEST_F(FileIo, LargeWritesLandContiguously) {
  const std::string path = dir_ / "big";
  // 8 MiB go out in one call. If the system takes only part of them, the rest has to continue at
  // the right offset, or the random contents would not match afterwards.
  const std::string data = RandomBytes(8 << 20, 1);
  File::StreamRecord* file = OpenOrFail(path, File::OpenRead | File::OpenWrite);
  uint32_t count = static_cast<uint32_t>(data.size());
  // Starting at offset 3 leaves a gap of three bytes, which reads back as zeros in front of the
  // data.
  ASSERT_TRUE(File::WriteAt(file, data.data(), 3, &count, 0));
  EXPECT_EQ(count, data.size());
  // Origin 2 counts from the end, so the tail lands directly behind the block whatever position
  // the write at an explicit offset left. The file ends up 3 + 8388608 + 4 = 8388615 bytes long.
  ASSERT_TRUE(File::SetPosition(file, 0, 2));
  ASSERT_TRUE(File::WriteExact(file, "tail", 4));
  ASSERT_TRUE(File::Flush(file));
  CloseNow(file);
  EXPECT_EQ(ReadWholeFile(path), std::string(3, '\0') + data + "tail");
}

// With no layer above the system one, a copy is made by the kernel: every byte, holes read as
// zeros, and an existing destination still refused.
TEST_F(FileIo, CopyWithNoLayerAboveIsExact) {
  const std::string sparse = dir_ / "sparse";
  {
    File::StreamRecord* file = OpenOrFail(sparse, File::OpenRead | File::OpenWrite);
    uint32_t count = 5;
    // Five bytes at offset 41943041 make a file of 41943046 bytes that is almost all hole. It is
    // closed here so that the copy further down works on a finished file.
    ASSERT_TRUE(File::WriteAt(file, "tail.", (40 << 20) + 1, &count, 0));
    CloseNow(file);
  }
  // Neither larger size is a whole number of pages: 4096 + 7 leaves a remainder of 7 and 25 MiB +
  // 3 one of 3, so a copy that stops at a page boundary is caught.
  const std::pair<std::string, std::string> cases[] = {
      {"one byte", "x"},
      {"a page and some", RandomBytes(4096 + 7, 2)},
      {"25 MiB and some", RandomBytes((25 << 20) + 3, 3)}};
  for (const auto& [what, data] : cases) {
    SCOPED_TRACE(what);
    const std::string source = dir_ / "source";
    const std::string copy = dir_ / "copy";
    WriteWholeFile(source, data);
    // The copy from the previous round has to go, because a copy onto an existing name is refused.
    unlink(copy.c_str());
    File::FileStackRequest request;
    request.code = File::kOpCopy;
    request.path = source.c_str();
    request.secondPath = copy.c_str();
    ASSERT_TRUE(File::SendToTop(&request));
    EXPECT_EQ(ReadWholeFile(copy), data);
    // The same request is sent again, and now its own result stands in the way. It must fail and
    // leave that file whole.
    EXPECT_FALSE(File::SendToTop(&request));  // no overwrite asked for
    EXPECT_EQ(ReadWholeFile(copy), data);
  }
  File::FileStackRequest request;
  request.code = File::kOpCopy;
  const std::string copy = dir_ / "sparse-copy";
  request.path = sparse.c_str();
  request.secondPath = copy.c_str();
  ASSERT_TRUE(File::SendToTop(&request));
  // Only the contents are compared: the copy may store the hole as real zeros.
  EXPECT_EQ(ReadWholeFile(copy), ReadWholeFile(sparse));
}

TEST_F(FileIo, PositionsAndEndOfFile) {
  const std::string path = dir_ / "p";
  WriteWholeFile(path, std::string(100, 'x'));
  File::StreamRecord* file = OpenOrFail(path, File::OpenRead | File::OpenWrite);
  // The rows build on each other. Origin 0 counts from the start (10), 1 from the current position
  // (10 + 5 = 15) and 2 from the end (100 - 3 = 97). The unknown origin 7 also counts from the
  // end: from the current position it would give 94.
  struct Case {
    int64_t offset;
    int origin;
    int64_t position;
  } cases[] = {{10, 0, 10}, {5, 1, 15}, {-3, 2, 97}, {-3, 7, 97}, {0, 0, 0}};
  for (const Case& c : cases) {
    ASSERT_TRUE(File::SetPosition(file, c.offset, c.origin));
    int64_t position = -1;
    ASSERT_TRUE(File::GetPosition(file, &position));
    EXPECT_EQ(position, c.position);
  }
  QuorvaneTest::ClearErrors();
  // A target before the start of the file is refused with code 8.
  EXPECT_FALSE(File::SetPosition(file, -5, 0));
  EXPECT_EQ(LastError(), 8);

  // This query makes the handle remember size 100, so the one after SetEndOfFile would show a
  // stale value.
  ASSERT_EQ(File::QueryOpenFileInfo(file)->size, 100);
  ASSERT_TRUE(File::SetEndOfFile(file, 200));
  EXPECT_EQ(File::QueryOpenFileInfo(file)->size, 200);  // the cached size was refreshed
  int64_t position = -1;
  ASSERT_TRUE(File::GetPosition(file, &position));
  // Setting the end also moves the position there.
  EXPECT_EQ(position, 200);
  // With origin 2 the offset counts from the present end: 200 - 150 = 50. The handle and the disk
  // must agree on it.
  ASSERT_TRUE(File::SetEndOfFile(file, -150, 2));
  EXPECT_EQ(File::QueryOpenFileInfo(file)->size, 50);
  EXPECT_EQ(FileSize(path), 50);
}

TEST_F(FileIo, InformationOfPathsAndHandles) {
  const std::string path = dir_ / "info";
  WriteWholeFile(path, "12345");
  struct stat status;
  ASSERT_EQ(stat(path.c_str(), &status), 0);
  // The library counts nanoseconds from the start of 2000 in UTC, which is 946684800 in Unix
  // seconds. Only whole seconds are used, so the reported time must carry no fraction. The cast
  // keeps the product in 64 bits.
  const int64_t modified = (static_cast<int64_t>(status.st_mtime) - 946684800) * 1000000000;

  File::FileInfo info = {};
  ASSERT_TRUE(File::GetFileInfo(path.c_str(), &info));
  // A query by path leaves the name null; the query by handle further down fills it with the path.
  EXPECT_EQ(info.name, nullptr);
  EXPECT_EQ(info.size, 5);
  EXPECT_EQ(info.kind, File::kKindFile);
  EXPECT_EQ(info.attributes, File::kAttributeFile);
  EXPECT_TRUE(info.regularFile);
  EXPECT_EQ(info.modifyTime, modified);
  EXPECT_EQ(info.auxTime, modified);
  ASSERT_TRUE(File::GetFileInfo(dir_.Path().c_str(), &info));
  EXPECT_EQ(info.kind, File::kKindDirectory);
  EXPECT_EQ(info.attributes, File::kAttributeDirectory);
  QuorvaneTest::ClearErrors();
  EXPECT_FALSE(File::GetFileInfo((dir_ / "missing").c_str(), &info));
  EXPECT_EQ(LastError(), 8);
  EXPECT_EQ(File::Exists(path.c_str()), File::kKindFile);
  EXPECT_TRUE(File::IsPlainFile(path.c_str()));
  EXPECT_TRUE(File::IsDirectory(dir_.Path().c_str()));

  // A plain handle keeps what it saw; OpenWriteShared looks again on every query.
  File::StreamRecord* cached = OpenOrFail(path, 0x1001);
  File::StreamRecord* shared = OpenOrFail(path, 0x1009);
  ASSERT_TRUE(File::GetFileInfoForHandle(cached, &info));
  EXPECT_STREQ(info.name, path.c_str());
  EXPECT_EQ(info.size, 5);
  // The file grows from 5 to 7 bytes behind both open handles.
  WriteWholeFile(path, "1234567");
  EXPECT_EQ(File::QueryOpenFileInfo(cached)->size, 5);
  EXPECT_EQ(File::QueryOpenFileInfo(shared)->size, 7);
  // An upper layer that owns the size keeps it.
  File::UpperFileState upper = {1};
  shared->upper = &upper;
  // The disk says 7 and this handle looks again on every query, so 999 survives only if the
  // refresh leaves the size alone while the upper state is attached.
  shared->info.size = 999;
  EXPECT_EQ(File::QueryOpenFileInfo(shared)->size, 999);
  // The state is a local variable that is gone when TearDown closes this handle, so it must be
  // detached first.
  shared->upper = nullptr;
}

TEST_F(FileIo, LoadFile) {
  const std::string text = dir_ / "text";
  const std::string empty = dir_ / "empty";
  WriteWholeFile(text, "abc");
  WriteWholeFile(empty, "");
  char* data = nullptr;
  uint32_t size = 0;
  ASSERT_TRUE(File::LoadFile(text.c_str(), &data, &size, 0));
  EXPECT_EQ(size, 3u);
  // The buffer has a NUL after the data that the size does not count: 3 bytes of text, 4 in
  // memory. The caller owns it and releases it with Memory::Free.
  EXPECT_STREQ(data, "abc");
  Quorvane::Memory::Free(data);

  // An empty file is refused as well but leaves no error code, so a false result with code 0 means
  // there was nothing to load. The data pointer stays null in all three cases.
  struct Refused {
    std::string path;
    int code;
  } refused[] = {{empty, 0}, {dir_.Path(), 2}, {dir_ / "missing", 4}};
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.path);
    QuorvaneTest::ClearErrors();
    data = nullptr;
    EXPECT_FALSE(File::LoadFile(r.path.c_str(), &data, &size, 0));
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(LastError(), r.code);
  }
  // Sizes that do not fit the 32-bit count with its NUL are refused, not wrapped.
  for (int64_t hugeSize : {int64_t{0x7FFFFFFF}, (int64_t{1} << 32) + 5}) {
    const std::string huge = dir_ / "sparse";
    // In the first round the file does not exist yet, so ENOENT is accepted; in the second the
    // huge file is cut to nothing first.
    ASSERT_EQ(truncate(huge.c_str(), 0) == 0 || errno == ENOENT, true);
    WriteWholeFile(huge, "");
    // Extending by truncate makes a hole, so these sizes take up almost no disk space.
    ASSERT_EQ(truncate(huge.c_str(), hugeSize), 0);
    QuorvaneTest::ClearErrors();
    EXPECT_FALSE(File::LoadFile(huge.c_str(), &data, &size, 0));
    EXPECT_EQ(LastError(), 8);
    EXPECT_EQ(ErrorTexts().at(0), "LoadOpenFile - File too large - " + huge);
  }
}

TEST_F(FileIo, SetAttributesReadOnlyAndTime) {
  const std::string path = dir_ / "attr";
  WriteWholeFile(path, "x");
  ASSERT_EQ(chmod(path.c_str(), 0664), 0);
  // Returns the result together with the mask left in the request. Bits that were carried out are
  // cleared, so 0 means everything asked for was done. The info pointer refers to the request's
  // own buffer, so the request must stay in place while it is sent.
  auto setAttributes = [&](uint32_t mask, uint32_t attributes, int64_t time, File::StreamRecord* file) {
    File::FileStackRequest request;
    request.code = File::kOpSetAttributes;
    request.path = path.c_str();
    request.file = file;
    request.info = &request.infoBuffer;
    request.infoBuffer.attributes = attributes;
    request.infoBuffer.modifyTime = time;
    request.setMask = mask;
    const bool ok = File::SendToTop(&request);
    return std::make_pair(ok, request.setMask);
  };
  auto mode = [&] {
    struct stat status;
    stat(path.c_str(), &status);
    return status.st_mode & 07777;
  };
  EXPECT_EQ(setAttributes(File::kSetReadOnly, File::kAttributeReadOnly, 0, nullptr), std::make_pair(true, 0u));
  // Read-only takes the write bits from everyone: 0664 becomes 0444. Clearing it below gives them
  // back to owner and group only.
  EXPECT_EQ(mode(), 0444u);
  const mode_t previous = umask(0);  // even so, others get no write access
  EXPECT_EQ(setAttributes(File::kSetReadOnly, 0, 0, nullptr), std::make_pair(true, 0u));
  umask(previous);
  EXPECT_EQ(mode(), 0664u);

  // 2021-01-01 00:00:00 UTC in the system's unit, set through a handle and through the path.
  const int64_t time = (int64_t{1609459200} - 946684800) * 1000000000;
  File::StreamRecord* file = OpenOrFail(path, File::OpenRead | File::OpenMustExist);
  EXPECT_EQ(setAttributes(File::kSetModifyTime, 0, time, file), std::make_pair(true, 0u));
  // Setting the time through a handle also updates what the handle remembers, without a new query.
  EXPECT_EQ(file->info.modifyTime, time);
  struct stat status;
  ASSERT_EQ(stat(path.c_str(), &status), 0);
  EXPECT_EQ(status.st_mtime, 1609459200);
  // Three seconds later than before, so a call by path that did nothing would leave the old value
  // and be noticed.
  EXPECT_EQ(setAttributes(File::kSetModifyTime, 0, time + 3 * 1000000000LL, nullptr), std::make_pair(true, 0u));
  ASSERT_EQ(stat(path.c_str(), &status), 0);
  EXPECT_EQ(status.st_mtime, 1609459203);

  // A bit that was not handled stays in the mask and makes the request fail.
  EXPECT_EQ(setAttributes(0x1, 0, 0, nullptr), std::make_pair(false, 0x1u));  // unknown bit
}

TEST_F(FileIo, IsReadOnlyProbesForWriting) {
  const std::string readOnly = dir_ / "ro";
  const std::string writable = dir_ / "rw";
  WriteWholeFile(readOnly, "r");
  WriteWholeFile(writable, "w");
  ASSERT_EQ(chmod(readOnly.c_str(), 0444), 0);
  // Folders and missing names count as not read-only. All four answers are joined into one value
  // so that a child process can hand it back as its exit status.
  auto probe = [&] {
    return File::IsReadOnly(readOnly.c_str()) && !File::IsReadOnly(writable.c_str()) &&
           !File::IsReadOnly(dir_.Path().c_str()) && !File::IsReadOnly((dir_ / "missing").c_str());
  };
  if (geteuid() != 0) {
    EXPECT_TRUE(probe());
    return;
  }
  // Root may write anything: probe as an ordinary user in a child process.
  ASSERT_EQ(chmod(dir_.Path().c_str(), 0755), 0);
  // The ordinary user must own this file to be able to write it. The other one stays with root and
  // has no write bits.
  ASSERT_EQ(chown(writable.c_str(), 65534, 65534), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The group goes first, because after setuid the process no longer has the right to change it.
    // Exit status 2 tells a failed switch from a failed probe, which gives 1.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    // _exit ends the child without running destructors or exit handlers, so it cannot clean up the
    // folder and test state that the parent still uses.
    _exit(probe() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
