// The four kinds of storage file on real files: the ".part" records of a loose file, what a scan
// makes of a ".part" file that a crash or a bad disk left, the switch to the finished file, the
// streaming service's partial file, and the two kinds that store nothing.
#include "Downloader/StorageFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "Quorvane/Sys/ByteOrder.h"
#include "support/RandomData.h"
#include "support/TempDir.h"

namespace {

using Downloader::StorageFilePtr;
using QuorvaneTest::ReadWholeFile;
using QuorvaneTest::TempDir;
using QuorvaneTest::WriteWholeFile;

Downloader::TorrentFileEntry Entry(const std::string& localPath, uint64_t length, uint32_t kind = Downloader::kFileLoose) {
  Downloader::TorrentFileEntry entry;
  entry.path = "Data/file.bin";
  entry.localPath = localPath.c_str();
  entry.length = length;
  entry.kind = kind;
  entry.streamVersion = 3;
  return entry;
}

bool Write(Downloader::StorageFile& file, uint64_t offset, const std::string& bytes) {
  int32_t count = static_cast<int32_t>(bytes.size());
  return file.Write(offset, bytes.data(), &count);
}

std::string Read(Downloader::StorageFile& file, uint64_t offset, int32_t count, bool* ok = nullptr) {
  std::string out(static_cast<size_t>(count), '\x55');
  const bool result = file.Read(offset, out.data(), &count);
  if (ok != nullptr) *ok = result;
  out.resize(static_cast<size_t>(count));
  return out;
}

std::string Record(uint64_t offset, int64_t length, const std::string& data) {
  std::string record(16, '\0');
  Quorvane::Bytes::StoreLE64(record.data(), offset);
  Quorvane::Bytes::StoreLE64(record.data() + 8, static_cast<uint64_t>(length));
  return record + data;
}

bool Exists(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0;
}

TEST(LooseStorageFile, RecordsBecomeTheFinishedFileWhenTheLastArrives) {
  TempDir dir;
  const std::string path = dir / "sub/folder/file.bin";
  const std::string content = QuorvaneTest::RandomBytes(300, 1);
  StorageFilePtr file = Downloader::CreateLooseStorageFile(Entry(path, 300), nullptr);
  ASSERT_NE(file, nullptr);
  EXPECT_TRUE(file->IsLoose());
  EXPECT_EQ(file->GetKind(), Downloader::kStorageLoose);
  EXPECT_EQ(std::string(file->GetName().c_str()), "Data/file.bin");

  // Out of order, one offset twice: one entry for it. The data stands where the finished file
  // has it, the mark and the entries behind it.
  ASSERT_TRUE(Write(*file, 200, content.substr(200)));
  ASSERT_TRUE(Write(*file, 0, content.substr(0, 100)));
  ASSERT_TRUE(Write(*file, 0, content.substr(0, 100)));
  const std::string part = ReadWholeFile(path + ".part");
  EXPECT_EQ(part.size(), 300 + 16 + 2 * 16u);
  EXPECT_EQ(part.substr(200, 100), content.substr(200));
  EXPECT_EQ(part.substr(316, 16), Record(200, 100, ""));
  EXPECT_FALSE(Exists(path));
  EXPECT_FALSE(file->IsFinished());

  EXPECT_TRUE(file->HasRange(0, 100));
  EXPECT_TRUE(file->HasRange(0, 50));
  EXPECT_FALSE(file->HasRange(10, 50));  // ranges are asked for where a record starts
  EXPECT_FALSE(file->HasRange(100, 100));
  EXPECT_FALSE(file->HasRange(0, 101));

  bool ok = true;
  EXPECT_EQ(Read(*file, 50, 40, &ok), content.substr(50, 40));
  EXPECT_TRUE(ok);
  // A gap ends the read: what came before it comes back.
  EXPECT_EQ(Read(*file, 90, 20, &ok), content.substr(90, 10));
  EXPECT_FALSE(ok);
  // Writes past the end are refused.
  EXPECT_FALSE(Write(*file, 250, std::string(51, 'x')));

  ASSERT_TRUE(Write(*file, 100, content.substr(100, 100)));
  EXPECT_TRUE(file->IsFinished());
  EXPECT_FALSE(Exists(path + ".part"));
  EXPECT_EQ(ReadWholeFile(path), content);
  // Now the finished file: reads come from it and writes change nothing.
  EXPECT_EQ(Read(*file, 120, 150, &ok), content.substr(120, 150));
  EXPECT_TRUE(ok);
  EXPECT_TRUE(Write(*file, 0, std::string(100, 'x')));
  EXPECT_TRUE(file->HasRange(17, 283));
  EXPECT_FALSE(file->HasRange(17, 284));
  file.reset();
  EXPECT_EQ(ReadWholeFile(path), content);
}

// The last write finishes the file by renaming its ".part" file (the same file, not a copy) and
// cutting it to size. A run that ended between the rename and the cut finds the finished file
// with the entries still behind it and cuts it; a longer file without the mark is no such file.
TEST(LooseStorageFile, AFileFinishesByARenameAndACutThatTheNextRunCompletes) {
  TempDir dir;
  const std::string path = dir / "file.bin";
  const std::string content = QuorvaneTest::RandomBytes(4096, 3);
  StorageFilePtr file = Downloader::CreateLooseStorageFile(Entry(path, 4096), nullptr);
  ASSERT_NE(file, nullptr);
  ASSERT_TRUE(Write(*file, 0, content.substr(0, 1024)));
  struct stat part {};
  ASSERT_EQ(stat((path + ".part").c_str(), &part), 0);
  const std::string mark = ReadWholeFile(path + ".part").substr(4096, 16);
  ASSERT_TRUE(Write(*file, 1024, content.substr(1024)));
  struct stat finished {};
  ASSERT_EQ(stat(path.c_str(), &finished), 0);
  EXPECT_EQ(finished.st_ino, part.st_ino);
  EXPECT_FALSE(Exists(path + ".part"));
  EXPECT_EQ(ReadWholeFile(path), content);
  file.reset();

  WriteWholeFile(path, content + mark + Record(0, 1024, "") + Record(1024, 3072, ""));
  file = Downloader::CreateLooseStorageFile(Entry(path, 4096), nullptr);
  ASSERT_NE(file, nullptr);
  EXPECT_TRUE(file->IsFinished());
  EXPECT_EQ(ReadWholeFile(path), content);
  file.reset();

  WriteWholeFile(path, content + "not a mark at all");
  file = Downloader::CreateLooseStorageFile(Entry(path, 4096), nullptr);
  ASSERT_NE(file, nullptr);
  EXPECT_FALSE(file->IsFinished());
}

TEST(LooseStorageFile, AFinishedFileOfTheRightLengthIsUsedReadOnlyAndItsPartFileLeftAlone) {
  TempDir dir;
  const std::string path = dir / "file.bin";
  const std::string content = QuorvaneTest::RandomBytes(64, 2);
  WriteWholeFile(path, content);
  WriteWholeFile(path + ".part", Record(0, 4, "abcd"));
  StorageFilePtr file = Downloader::CreateLooseStorageFile(Entry(path, 64), nullptr);
  ASSERT_NE(file, nullptr);
  EXPECT_TRUE(file->IsFinished());
  EXPECT_EQ(Read(*file, 0, 64), content);
  EXPECT_TRUE(Write(*file, 0, "abcd"));
  file.reset();
  EXPECT_EQ(ReadWholeFile(path), content);
  EXPECT_TRUE(Exists(path + ".part"));

  // Of another length it is not the finished file: the records are.
  WriteWholeFile(path, "short");
  file = Downloader::CreateLooseStorageFile(Entry(path, 64), nullptr);
  ASSERT_NE(file, nullptr);
  EXPECT_FALSE(file->IsFinished());
  EXPECT_EQ(Read(*file, 0, 4), "abcd");
}

// What a scan makes of ".part" files left by a crash or a bad disk: the records it keeps, and
// the size the file is cut back to so that later records are appended where a scan finds them.
TEST(LooseStorageFile, ScanKeepsWholeRecordsAndCutsOffWhatACrashLeft) {
  const std::string a = Record(0, 8, "AAAAAAAA");
  const std::string b = Record(8, 8, "BBBBBBBB");
  struct Case {
    const char* name;
    std::string part;
    std::string kept;  // the readable prefix of the 32-byte file, "" for none
    size_t partSize;   // after the scan
  } cases[] = {
      {"whole records", a + b, "AAAAAAAABBBBBBBB", a.size() + b.size()},
      {"data cut short", a + b.substr(0, 20), "AAAAAAAA", a.size()},
      {"header cut short", a + b.substr(0, 9), "AAAAAAAA", a.size()},
      {"negative length", a + Record(8, -8, "BBBBBBBB"), "AAAAAAAA", a.size()},
      {"length past the end of the file", Record(0, 1u << 30, "AAAAAAAA") + b, "", 0},
      {"record outside the finished file skipped", Record(30, 8, "XXXXXXXX") + a + b, "AAAAAAAABBBBBBBB", 3 * 24},
      {"overlapping record: the later wins", a + Record(4, 8, "CCCCCCCC"), "", 2 * 24},
      {"empty: written in place from now on", "", "", 32 + 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir / "file.bin";
    WriteWholeFile(path + ".part", c.part);
    StorageFilePtr file = Downloader::CreateLooseStorageFile(Entry(path, 32), nullptr);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(ReadWholeFile(path + ".part").size(), c.partSize);
    if (!c.kept.empty()) {
      EXPECT_EQ(Read(*file, 0, static_cast<int32_t>(c.kept.size())), c.kept);
    }
    EXPECT_FALSE(file->HasRange(c.kept.size(), 8));
    // A record written now is found by the next scan, after everything kept.
    ASSERT_TRUE(Write(*file, 24, "ZZZZZZZZ"));
    file.reset();
    file = Downloader::CreateLooseStorageFile(Entry(path, 32), nullptr);
    ASSERT_NE(file, nullptr);
    EXPECT_TRUE(file->HasRange(24, 8));
    EXPECT_EQ(Read(*file, 24, 8), "ZZZZZZZZ");
    if (!c.kept.empty()) {
      EXPECT_EQ(Read(*file, 0, static_cast<int32_t>(c.kept.size())), c.kept);
    }
  }
}

TEST(LooseStorageFile, ForgottenRangeIsStoredAnewAndTheNewRecordWinsAfterAScan) {
  TempDir dir;
  const std::string path = dir / "file.bin";
  StorageFilePtr file = Downloader::CreateLooseStorageFile(Entry(path, 16), nullptr);
  ASSERT_NE(file, nullptr);
  ASSERT_TRUE(Write(*file, 0, "bad bytes"));
  file->Forget(0, 9);
  EXPECT_FALSE(file->HasRange(0, 9));
  ASSERT_TRUE(Write(*file, 0, "goodbytes"));
  file.reset();
  file = Downloader::CreateLooseStorageFile(Entry(path, 16), nullptr);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(Read(*file, 0, 9), "goodbytes");
  // A shorter record where a longer one is written is replaced by it.
  ASSERT_TRUE(Write(*file, 9, "123"));
  ASSERT_TRUE(Write(*file, 9, "1234567"));
  EXPECT_EQ(ReadWholeFile(path), "goodbytes1234567");
}

TEST(LooseStorageFile, RecordsThatAlreadyMakeTheFileAreFinishedAtOpen) {
  TempDir dir;
  const std::string path = dir / "file.bin";
  WriteWholeFile(path + ".part", Record(4, 4, "5678") + Record(0, 4, "1234"));
  StorageFilePtr file = Downloader::CreateLooseStorageFile(Entry(path, 8), nullptr);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(ReadWholeFile(path), "12345678");
  EXPECT_FALSE(Exists(path + ".part"));

  // An empty file has nothing to wait for.
  StorageFilePtr empty = Downloader::CreateLooseStorageFile(Entry(dir / "empty", 0), nullptr);
  ASSERT_NE(empty, nullptr);
  EXPECT_TRUE(Exists(dir / "empty"));
  EXPECT_FALSE(Exists(dir / "empty.part"));
}

TEST(LooseStorageFile, FolderThatCannotBeMadeFailsCreation) {
  TempDir dir;
  WriteWholeFile(dir / "plain", "x");
  EXPECT_EQ(Downloader::CreateLooseStorageFile(Entry(dir / "plain/file.bin", 8), nullptr), nullptr);
}

TEST(ZeroStorageFile, AlignmentAndDummyReadAsZerosAndStoreNothing) {
  for (const bool alignment : {true, false}) {
    Downloader::TorrentFileEntry entry = Entry("/nonexistent/x", 1000);
    StorageFilePtr file = alignment ? Downloader::CreateAlignmentStorageFile(entry) : Downloader::CreateDummyStorageFile(entry);
    EXPECT_EQ(file->GetKind(), alignment ? Downloader::kStorageAlignment : Downloader::kStorageDummy);
    EXPECT_EQ(std::string(file->GetPath().c_str()), "Data/file.bin");
    EXPECT_TRUE(Write(*file, 0, "data"));
    EXPECT_TRUE(file->HasRange(0, 1000));
    EXPECT_TRUE(file->IsFinished());
    EXPECT_EQ(Read(*file, 990, 100), std::string(10, '\0'));
    EXPECT_EQ(Read(*file, 1000, 10), "");
  }
}

TEST(StreamingStorageFile, BlocksGoToThePartialFileAndSurviveAReopen) {
  TempDir dir;
  const std::string path = dir / "stream/file.bin";
  constexpr uint64_t kSize = 3 * 16384 + 100;
  const std::string content = QuorvaneTest::RandomBytes(kSize, 3);
  const Downloader::TorrentFileEntry entry = Entry(path, kSize, Downloader::kFileStreaming);
  {
    StorageFilePtr file = Downloader::CreateStreamingStorageFile(entry, nullptr);
    ASSERT_NE(file, nullptr);
    EXPECT_FALSE(file->IsLoose());
    EXPECT_EQ(file->GetKind(), Downloader::kStorageStreaming);
    EXPECT_FALSE(file->HasRange(0, 16384));
    ASSERT_TRUE(Write(*file, 16384, content.substr(16384, 16384)));
    EXPECT_TRUE(file->HasRange(16384, 16384));
    EXPECT_FALSE(file->HasRange(0, 16385));
    EXPECT_FALSE(file->HasRange(kSize, 1));
    EXPECT_EQ(Read(*file, 16384 + 7, 100), content.substr(16384 + 7, 100));
    EXPECT_FALSE(file->IsFinished());
  }
  StorageFilePtr file = Downloader::CreateStreamingStorageFile(entry, nullptr);
  ASSERT_NE(file, nullptr);
  EXPECT_TRUE(file->HasRange(16384, 16384));
  ASSERT_TRUE(Write(*file, 0, content.substr(0, 16384)));
  ASSERT_TRUE(Write(*file, 2 * 16384, content.substr(2 * 16384)));
  EXPECT_TRUE(file->IsFinished());
  EXPECT_EQ(Read(*file, 0, static_cast<int32_t>(kSize)), content);
  file.reset();
  EXPECT_EQ(ReadWholeFile(path), content);
}

}  // namespace
