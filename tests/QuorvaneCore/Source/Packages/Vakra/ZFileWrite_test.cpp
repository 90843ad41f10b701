// Creating archives and changing them: the layouts created, what an empty archive holds, hash
// table sizes and growth, names that exist, replacing, removing and reusing space, file times,
// compressed tables.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "Quorvane/Sys/ByteOrder.h"
#include "Archive.h"
#include "ArchiveChanges.h"
#include "Attributes.h"
#include "FileLookup.h"
#include "Quorvane/Vakra/ZFileArchiveServices.h"
#include "Quorvane/Vakra/ZFileEnumerate.h"
#include "Quorvane/Vakra/ZFileErrors.h"
#include "Quorvane/Vakra/ZFileFiles.h"
#include "Quorvane/Vakra/ZFileOpen.h"
#include "Quorvane/Vakra/ZFileRead.h"
#include "Quorvane/Vakra/ZFileStream.h"
#include "support/ErrorProbe.h"
#include "support/RandomData.h"
#include "support/TempDir.h"
#include "support/ZFileArchives.h"

using namespace QuorvaneTest;
using Quorvane::Vakra::Archive;
using Quorvane::Vakra::ArchiveCreateParams;

namespace {

// Open flag for a writable archive. Opened with 0 instead, an archive still reads, but creates and
// removes are refused.
constexpr uint32_t kWritable = 0x10;
// Create flag that lets an existing name be written again. It is or-ed with the storage flags;
// without it a create under a name already in the archive fails.
constexpr uint32_t kReplace = 0x1;

// Header fields as they stand on disk. FactsOf fills them by position, so the order here has to
// match its initializer and the expected values in CreatedLayouts.
struct HeaderFacts {
  uint32_t size;
  uint16_t version;
  uint16_t shift;
  uint32_t hashEntries;
};

// Reads the raw little-endian fields from the file and not through an open archive, so a test sees
// what was really written. The offsets count from byte 0, so this fits only archives without user
// data in front, and the file must hold at least 28 bytes.
HeaderFacts FactsOf(const std::string& path) {
  const std::string bytes = ReadWholeFile(path);
  return {Quorvane::Bytes::LoadLE32(bytes.data() + 4), Quorvane::Bytes::LoadLE16(bytes.data() + 12),
          Quorvane::Bytes::LoadLE16(bytes.data() + 14), Quorvane::Bytes::LoadLE32(bytes.data() + 24)};
}

// Runs body on a thread of its own. A body still running after the limit ends the program, so a
// writer that hangs fails the run instead of stalling it.
void WithinTimeLimit(std::chrono::seconds limit, const std::function<void()>& body) {
  std::mutex mutex;
  std::condition_variable ended;
  bool done = false;
  // The thread captures the locals by reference. That holds because this function either joins the
  // thread or ends the process, and so never returns while the body still runs. A failed ASSERT
  // inside the body leaves only the body; the caller goes on after it.
  std::thread runner([&] {
    body();
    // The flag changes under the mutex, so the end of the body cannot slip in between the waiter's
    // check of the flag and its going to sleep.
    std::lock_guard<std::mutex> guard(mutex);
    done = true;
    ended.notify_all();
  });
  std::unique_lock<std::mutex> lock(mutex);
  // The predicate covers both a body that ended before the wait began and a spurious wakeup. The
  // result is false only if the flag is still unset when the limit has passed.
  if (!ended.wait_for(lock, limit, [&] { return done; })) {
    std::fprintf(stderr, "%s: still running after %lld s, taken as hung\n",
                 testing::UnitTest::GetInstance()->current_test_info()->name(),
                 static_cast<long long>(limit.count()));
    // _Exit need not flush stdio buffers, so the message is pushed out first.
    std::fflush(stderr);
    // A hung thread can be neither joined nor stopped, and returning would destroy a joinable
    // std::thread, which calls std::terminate. _Exit ends the process without running destructors
    // or exit handlers that might wait for the hung thread.
    std::_Exit(1);
  }
  lock.unlock();
  runner.join();
}

// The test framework builds a new fixture object for each test, so each has a temporary directory
// of its own and file names may repeat between tests.
class ZFileWriteTest : public testing::Test {
 protected:
  std::string Path(const std::string& name) const { return dir_ / name; }
  TempDir dir_;
};

TEST_F(ZFileWriteTest, CreatedLayouts) {
  ArchiveCreateParams defaults;
  ZFileInitCreateParams(&defaults);
  // Copied only after the defaults were filled in, so the two parameter sets differ in newTables
  // alone.
  ArchiveCreateParams extended = defaults;
  extended.newTables = 1;
  struct Case {
    const char* name;
    const ArchiveCreateParams* params;
    HeaderFacts expected;
  };
  // Passing no parameters is not the same as passing the initialized defaults: the shift is 3 for
  // the first and 5 for the second. Asking for new tables keeps the shift at 5 but gives a
  // 208-byte header and version 3.
  const Case cases[] = {
      {"no parameters", nullptr, {44, 1, 3, 4}},
      {"defaults", &defaults, {44, 1, 5, 4}},
      {"new tables", &extended, {208, 3, 5, 4}},
  };
  for (const Case& c : cases) {
    const std::string path = Path("layout.vkr");
    ASSERT_TRUE(MakeArchive(path, {}, c.params)) << c.name;
    const HeaderFacts facts = FactsOf(path);
    EXPECT_EQ(facts.size, c.expected.size) << c.name;
    EXPECT_EQ(facts.version, c.expected.version) << c.name;
    EXPECT_EQ(facts.shift, c.expected.shift) << c.name;
    EXPECT_EQ(facts.hashEntries, c.expected.hashEntries) << c.name;
    // An empty archive holds an empty listfile and no attributes.
    EXPECT_TRUE(WithArchive(path, 0, [](Archive* archive) {
      // ReadOrMissing gives "<missing>" for a file that is not there, so an empty string shows
      // that the listfile exists and has no content.
      EXPECT_EQ(ReadOrMissing(archive, "(names)"), "");
      EXPECT_EQ(ZFileFileExists(archive, "(fileinfo)", 0, nullptr), 0);
    })) << c.name;
  }
}

TEST_F(ZFileWriteTest, HashTableSizeFollowsTheFileCount) {
  struct Case {
    uint32_t blocks;
    uint32_t slots;
  };
  // The expected sizes are powers of two with room to spare: 100 blocks get 256 slots and not 128.
  // A count that is itself a power of two, 0x8000, gets the next one, 0x10000, so the table is
  // never exactly full.
  for (const Case& c : {Case{3, 4}, Case{100, 256}, Case{40000, 0x10000}, Case{70000, 0x20000}, Case{0x8000, 0x10000}}) {
    EXPECT_EQ(Quorvane::Vakra::HashTableSizeFor(c.blocks), c.slots) << c.blocks;
  }
  // 98 files, the listfile and the attributes: 100 blocks.
  std::vector<ArchiveFile> files;
  for (int i = 0; i < 98; ++i) files.push_back({"f" + std::to_string(i), "x" + std::to_string(i)});
  ASSERT_TRUE(MakeArchive(Path("hundred.vkr"), files));
  EXPECT_EQ(FactsOf(Path("hundred.vkr")).hashEntries, 256u);
}

TEST_F(ZFileWriteTest, SmallTableGrowsWhenFilesAreAdded) {
  const std::string path = Path("grow.vkr");
  ASSERT_TRUE(MakeArchive(path, {{"first", "1"}}));
  // One file, the listfile and the attributes make three blocks, which fit in four slots. The
  // additions below therefore cannot succeed without a larger table.
  ASSERT_EQ(FactsOf(path).hashEntries, 4u);
  ASSERT_TRUE(WithArchive(path, kWritable, [](Archive* archive) {
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(AddFile(archive, "added" + std::to_string(i), std::to_string(i)));
  }));
  // 21 files and the archive's two own entries make 23 blocks, for which 32 slots are enough.
  EXPECT_EQ(FactsOf(path).hashEntries, 32u);
  ASSERT_TRUE(WithArchive(path, 0, [](Archive* archive) {
    // A name's slot depends on the table size, so growing means placing the older entries again.
    // Reading the first file by name shows that it was not lost in the move.
    EXPECT_EQ(ReadOrMissing(archive, "first"), "1");
    for (int i = 0; i < 20; ++i) EXPECT_EQ(ReadOrMissing(archive, "added" + std::to_string(i)), std::to_string(i));
  }));
}

TEST_F(ZFileWriteTest, ExistingNamesNeedTheReplaceFlag) {
  const std::string path = Path("names.vkr");
  ASSERT_TRUE(MakeArchive(path, {{"dir/file.txt", "old"}}));
  ASSERT_TRUE(WithArchive(path, kWritable, [](Archive* archive) {
    ZFileHandle* file = nullptr;
    // Names match whatever the letter case, and a slash equals a backslash, so this is the file
    // already stored as dir/file.txt and the create is refused without the replace flag.
    EXPECT_FALSE(ZFileCreateFile(archive, "DIR\\FILE.TXT", 3, 0x200, &file));
    // The listfile holds one name per line, so a name with a line break in it could not be read
    // back from there.
    EXPECT_FALSE(ZFileCreateFile(archive, "bad\nname", 3, 0x200, &file));
    EXPECT_TRUE(AddFile(archive, "dir\\file.txt", "new", 0x200 | kReplace));
  }));
  ASSERT_TRUE(WithArchive(path, 0, [](Archive* archive) {
    EXPECT_EQ(ReadOrMissing(archive, "dir/file.txt"), "new");
    // The listfile keeps the name with backslashes, once.
    EXPECT_EQ(ReadOrMissing(archive, "(names)"), "dir\\file.txt\r\n");
  }));
}

TEST_F(ZFileWriteTest, RemovedLastFileGivesItsSpaceToTheNextOne) {
  const std::string path = Path("reuse.vkr");
  ASSERT_TRUE(MakeArchive(path, {{"keep", "kept"}}));
  uint64_t removedAt = 0;
  // Starts out different from removedAt, so the comparison at the end cannot pass if the session
  // stops before both offsets are read.
  uint64_t addedAt = 1;
  ASSERT_TRUE(WithArchive(path, kWritable, [&](Archive* archive) {
    // Flag 0 stores the bytes uncompressed. This file and its replacement then need the same 30000
    // bytes, and the second fits exactly where the first was.
    ASSERT_TRUE(AddFile(archive, "temporary", std::string(30000, 't'), 0));
    ZFileHandle* file = nullptr;
    ASSERT_EQ(ZFileOpenFile(archive, "temporary", 0, &file), 1);
    removedAt = ZFileGetStoredOffset(file);
    // The handle has to be closed before the removal, because a removed file that is still open
    // keeps its space.
    ZFileCloseFile(file);
    EXPECT_EQ(ZFileRemoveFile(archive, "temporary", 0), 1);
    // A name already removed counts as not found: the result is 0 and the last error 2.
    EXPECT_EQ(ZFileRemoveFile(archive, "temporary", 0), 0);
    EXPECT_EQ(ZFileGetLastError(), 2u);
    ASSERT_TRUE(AddFile(archive, "replacement", std::string(30000, 'r'), 0));
    ASSERT_EQ(ZFileOpenFile(archive, "replacement", 0, &file), 1);
    addedAt = ZFileGetStoredOffset(file);
    ZFileCloseFile(file);
  }));
  // The space is free at once because the removed file was added in this same session, so the
  // tables on disk never pointed at it.
  EXPECT_EQ(addedAt, removedAt);
  ASSERT_TRUE(WithArchive(path, 0, [](Archive* archive) {
    EXPECT_EQ(ReadOrMissing(archive, "temporary"), "<missing>");
    EXPECT_EQ(ReadOrMissing(archive, "replacement"), std::string(30000, 'r'));
    EXPECT_EQ(ReadOrMissing(archive, "keep"), "kept");
  }));
}

TEST_F(ZFileWriteTest, FileOnDiskBeforeTheChangeIsNotOverwrittenByTheNext) {
  // The last file of an archive on disk is removed and another one added: until the changes are
  // written the old tables still point at the removed file, so its bytes must stay.
  const std::string path = Path("protected.vkr");
  ASSERT_TRUE(MakeArchive(path, {{"first", "1"}, {"last", std::string(30000, 'l'), 0}}));
  uint64_t lastAt = 0;
  // The offset comes from a read-only session of its own, so it is the place that the tables on
  // disk give.
  ASSERT_TRUE(WithArchive(path, 0, [&](Archive* archive) {
    ZFileHandle* file = nullptr;
    ASSERT_EQ(ZFileOpenFile(archive, "last", 0, &file), 1);
    lastAt = ZFileGetStoredOffset(file);
    ZFileCloseFile(file);
  }));
  ASSERT_TRUE(WithArchive(path, kWritable, [&](Archive* archive) {
    EXPECT_EQ(ZFileRemoveFile(archive, "last", 0), 1);
    ASSERT_TRUE(AddFile(archive, "next", std::string(30000, 'n'), 0));
    ZFileHandle* file = nullptr;
    ASSERT_EQ(ZFileOpenFile(archive, "next", 0, &file), 1);
    // Only the order is checked, not an exact offset: a new file that took over the old one's
    // space would start at lastAt and fail here.
    EXPECT_GT(ZFileGetStoredOffset(file), lastAt);
    ZFileCloseFile(file);
  }));
}

TEST_F(ZFileWriteTest, FileTimeAndChecksumsSurviveTheRewrite) {
  const std::string path = Path("time.vkr");
  Archive* archive = nullptr;
  ASSERT_TRUE(ZFileCreateArchive(path.c_str(), 0, 0, &archive, nullptr));
  ZFileHandle* file = nullptr;
  ASSERT_TRUE(ZFileCreateFile(archive, "timed", 5, 0x200, &file));
  ASSERT_TRUE(ZFileWriteFile(file, "timed", 5));
  // The time is set while the handle is still open for writing. The low half comes first and the
  // high half second, which together make the 0x0123456789ABCDEF expected below.
  ASSERT_TRUE(ZFileSetFileTime(file, 0x89ABCDEF, 0x01234567));
  ZFileCloseFile(file);
  // The flush comes before the close, so the time and the checksum have to last through both steps
  // before they are read from the reopened archive.
  ASSERT_TRUE(ZFileFlushArchive(archive));
  ASSERT_TRUE(ZFileCloseArchive(archive));
  ASSERT_TRUE(WithArchive(path, 0, [](Archive* opened) {
    Quorvane::Vakra::FileEntry row{};
    Archive* tables = nullptr;
    ASSERT_TRUE(Quorvane::Vakra::FindFileRow(opened, "timed", nullptr, &tables, &row));
    // FindFileRow hands back a reference to the archive whose tables held the file, and it must be
    // given up here. The row is a local copy and stays usable afterwards.
    Quorvane::Vakra::ReleaseArchive(tables);
    EXPECT_EQ(row.fileTime, 0x0123456789ABCDEFull);
    EXPECT_EQ(row.crc32, 0x9e046b4bu);  // crc32 of "timed"
  }));
}

TEST_F(ZFileWriteTest, CompressedTablesStayCompressed) {
  ArchiveCreateParams params;
  ZFileInitCreateParams(&params);
  params.compressTables = 1;
  std::vector<ArchiveFile> files;
  // Each file is one letter repeated 100 times, and the letter follows from the index: file7 holds
  // 'a' + 7, which is 'h'.
  for (int i = 0; i < 50; ++i) files.push_back({"file" + std::to_string(i), std::string(100, 'a' + i % 26)});
  const std::string path = Path("packed.vkr");
  ASSERT_TRUE(MakeArchive(path, files, &params));
  const std::string bytes = ReadWholeFile(path);
  const uint32_t hashAt = Quorvane::Bytes::LoadLE32(bytes.data() + 16);
  const uint32_t blockAt = Quorvane::Bytes::LoadLE32(bytes.data() + 20);
  // An uncompressed hash table takes 16 bytes a slot, so 256 slots would take 4096 bytes. The gap
  // between the two table offsets has to be smaller. Were the block table in front, the unsigned
  // difference would wrap to a huge value and fail as well.
  EXPECT_LT(blockAt - hashAt, 16u * FactsOf(path).hashEntries);
  // No create parameters are passed on reopening, so whether the rewritten tables are compressed
  // has to follow from the archive itself.
  ASSERT_TRUE(WithArchive(path, kWritable, [](Archive* archive) {
    EXPECT_EQ(ReadOrMissing(archive, "file7"), std::string(100, 'h'));
    EXPECT_TRUE(AddFile(archive, "one more", "x"));
  }));
  const std::string rewritten = ReadWholeFile(path);
  EXPECT_LT(Quorvane::Bytes::LoadLE32(rewritten.data() + 20) - Quorvane::Bytes::LoadLE32(rewritten.data() + 16),
            16u * FactsOf(path).hashEntries);
  ASSERT_TRUE(WithArchive(path, 0, [](Archive* archive) { EXPECT_EQ(ReadOrMissing(archive, "one more"), "x"); }));
}

TEST_F(ZFileWriteTest, RawChunkArchiveWithUserData) {
  ArchiveCreateParams params;
  ZFileInitCreateParams(&params);
  params.rawChunkSize = 4096;
  const std::string path = Path("chunks.vkr");
  Archive* archive = nullptr;
  // User data needs raw chunks of at least 512 bytes.
  EXPECT_FALSE(ZFileCreateArchive(path.c_str(), 0, 1000, &archive, nullptr));
  EXPECT_EQ(ZFileGetLastError(), 110u);
  ASSERT_TRUE(ZFileCreateArchive(path.c_str(), 0, 1000, &archive, &params));
  const std::string big(70000, 'c');
  ASSERT_TRUE(AddFile(archive, "compressed", big));
  ASSERT_TRUE(AddFile(archive, "stored", big, 0));
  ASSERT_TRUE(AddFile(archive, "empty", "", 0x200));
  ASSERT_TRUE(ZFileCloseArchive(archive));
  for (uint32_t flags : {0u, 0x400u}) {
    ASSERT_TRUE(WithArchive(path, flags, [&](Archive* opened) {
      // The archive starts on a multiple of 512 bytes. 1000 bytes of user data reach past 512, so
      // the header is at 1024, while userDataSize keeps the 1000 that was asked for.
      EXPECT_EQ(opened->archiveBase, 1024u);
      EXPECT_EQ(opened->userDataSize, 1000u);
      EXPECT_EQ(opened->header.rawChunkSize, 4096u);
      EXPECT_EQ(ReadOrMissing(opened, "compressed"), big);
      EXPECT_EQ(ReadOrMissing(opened, "stored"), big);
      EXPECT_EQ(ReadOrMissing(opened, "empty"), "");
    })) << flags;
  }
  // A chunk of a stored file damaged on disk no longer reads.
  std::string bytes = ReadWholeFile(path);
  // The first run of 4096 equal bytes lies in the stored file, since the compressed copy of the
  // same content has no such run.
  const size_t at = bytes.find(std::string(4096, 'c'));
  ASSERT_NE(at, std::string::npos);
  // One byte is changed in place, so the file length and the offsets stay valid and only the
  // chunk's content no longer matches.
  bytes[at + 10] = 'X';
  WriteWholeFile(path, bytes);
  ASSERT_TRUE(WithArchive(path, 0, [](Archive* opened) { EXPECT_EQ(ReadOrMissing(opened, "stored"), "<missing>"); }));
}

TEST_F(ZFileWriteTest, ReadOnlyArchiveRefusesChanges) {
  const std::string path = Path("readonly.vkr");
  ASSERT_TRUE(MakeArchive(path, {{"a", "1"}}));
  // The whole file is kept for comparison, since a refused change must not leave a single byte
  // different.
  const std::string before = ReadWholeFile(path);
  ASSERT_TRUE(WithArchive(path, 0, [](Archive* archive) {
    ZFileHandle* file = nullptr;
    EXPECT_FALSE(ZFileCreateFile(archive, "b", 1, 0, &file));
    EXPECT_EQ(ZFileRemoveFile(archive, "a", 0), 0);
    // A remove in a read-only archive sets 104, while a create there sets 1006, as
    // EveryRefusedCreateSetsTheLastError checks.
    EXPECT_EQ(ZFileGetLastError(), 104u);
    EXPECT_FALSE(ZFileMarkFileDeleted(archive, "c"));
  }));
  // Compared inside EXPECT_TRUE so that a failure does not print two binary files.
  EXPECT_TRUE(ReadWholeFile(path) == before);
}

// One thread with two entries open for writing, the first compressed and already growing at the
// end of the archive: the second cannot be placed until the first is finished. It is refused at
// once with an error (never a wait for itself), the first one completes, and once it is closed
// the second can be written.
TEST_F(ZFileWriteTest, SecondEntryWhileTheFirstGrowsIsRefusedAtOnce) {
  ArchiveCreateParams chunked;
  ZFileInitCreateParams(&chunked);
  chunked.rawChunkSize = 4096;
  // The random half hardly compresses, so the first 20000 bytes already produce output that has to
  // go into the archive. The repeated letters bring the total to the announced 50000 bytes with
  // data that does compress.
  const std::string first = RandomBytes(25000, 1) + std::string(25000, 'a');
  const std::string second = RandomBytes(30000, 2);
  // The casts give both elements one type; a bare nullptr beside a pointer would keep the list
  // from having a single element type.
  for (const ArchiveCreateParams* params : {static_cast<const ArchiveCreateParams*>(nullptr),
                                            static_cast<const ArchiveCreateParams*>(&chunked)}) {
    for (uint32_t secondFlags : {0x200u, 0u}) {
      SCOPED_TRACE(testing::Message() << "raw chunks " << (params != nullptr) << ", flags " << secondFlags);
      const std::string path = Path("interleaved.vkr");
      WithinTimeLimit(std::chrono::seconds(30), [&] {
        Archive* archive = nullptr;
        ASSERT_TRUE(ZFileCreateArchive(path.c_str(), 0, 0, &archive, params));
        ZFileHandle* a = nullptr;
        ASSERT_TRUE(ZFileCreateFile(archive, "a", 50000, 0x200, &a));
        ASSERT_TRUE(ZFileWriteFile(a, first.data(), 20000));
        // Older messages are dropped, so the first one found below belongs to the refused entry.
        ClearErrors();
        ZFileHandle* b = nullptr;
        // The refusal may come from the create or only from the first write, and both are
        // accepted. In either case the last error has to be 1006.
        if (ZFileCreateFile(archive, "b", 30000, secondFlags, &b)) {
          EXPECT_FALSE(ZFileWriteFile(b, second.data(), 30000));
          ZFileCloseFile(b);
        }
        EXPECT_EQ(ZFileGetLastError(), 1006u);
        const std::vector<std::string> errors = ErrorTexts();
        ASSERT_FALSE(errors.empty());
        EXPECT_NE(errors.front().find("still grows at the end of the archive"), std::string::npos) << errors.front();
        // Continues at byte 20000 and delivers the other 30000, so the refusal of the second entry
        // must not have disturbed the first one's position or state.
        ASSERT_TRUE(ZFileWriteFile(a, first.data() + 20000, 30000));
        EXPECT_TRUE(ZFileCloseFile(a));
        // The refused attempt may have left an entry named b behind, so the retry carries the
        // replace flag.
        ASSERT_TRUE(AddFile(archive, "b", second, secondFlags | kReplace));
        ASSERT_TRUE(ZFileCloseArchive(archive));
      });
      ASSERT_TRUE(WithArchive(path, 0, [&](Archive* archive) {
        EXPECT_EQ(ReadOrMissing(archive, "a"), first);
        EXPECT_EQ(ReadOrMissing(archive, "b"), second);
      }));
    }
  }
}

// Both created before either has a place: the second one's write is what fails at once, and
// the second entry keeps nothing of it.
TEST_F(ZFileWriteTest, SecondWriteWhileTheFirstGrowsFailsAtOnce) {
  const std::string first = RandomBytes(25000, 1) + std::string(25000, 'a');
  const std::string second = RandomBytes(30000, 2);
  for (uint32_t secondFlags : {0x200u, 0u}) {
    SCOPED_TRACE(secondFlags);
    const std::string path = Path("interleaved-writes.vkr");
    WithinTimeLimit(std::chrono::seconds(30), [&] {
      Archive* archive = nullptr;
      ASSERT_TRUE(ZFileCreateArchive(path.c_str(), 0, 0, &archive, nullptr));
      ZFileHandle* a = nullptr;
      ZFileHandle* b = nullptr;
      ASSERT_TRUE(ZFileCreateFile(archive, "a", 50000, 0x200, &a));
      // Creating the second entry succeeds here because no data of the first has been written yet,
      // so nothing is growing at the end of the archive.
      ASSERT_TRUE(ZFileCreateFile(archive, "b", 30000, secondFlags, &b));
      ASSERT_TRUE(ZFileWriteFile(a, first.data(), 20000));
      EXPECT_FALSE(ZFileWriteFile(b, second.data(), 30000));
      EXPECT_EQ(ZFileGetLastError(), 1006u);
      // The result of this close is not checked: the entry never received its announced 30000
      // bytes, so either outcome is accepted.
      ZFileCloseFile(b);
      ASSERT_TRUE(ZFileWriteFile(a, first.data() + 20000, 30000));
      EXPECT_TRUE(ZFileCloseFile(a));
      ASSERT_TRUE(ZFileCloseArchive(archive));
    });
    ASSERT_TRUE(WithArchive(path, 0, [&](Archive* archive) {
      EXPECT_EQ(ReadOrMissing(archive, "a"), first);
      // What the failed write left is never another entry's bytes.
      const std::string b = ReadOrMissing(archive, "b");
      // A missing entry and an empty one are both fine. On failure only the size is printed, not
      // the binary content.
      EXPECT_TRUE(b == "<missing>" || b.empty()) << b.size();
    }));
  }
}

// The names of the archive's own entries, in any letter case, are refused by the create with an
// error; the rest of the session is written, in a new archive and in an existing one.
TEST_F(ZFileWriteTest, ReservedNamesAreRefusedAndTheSessionIsKept) {
  for (const char* reserved : {"(names)", "(FileInfo)", "(SIGN)", "(patchinfo)"}) {
    for (bool existing : {false, true}) {
      SCOPED_TRACE(testing::Message() << reserved << (existing ? " in an existing archive" : " in a new one"));
      const std::string path = Path("reserved.vkr");
      Archive* archive = nullptr;
      if (existing) {
        ASSERT_TRUE(MakeArchive(path, {{"old", "old file"}}));
        ASSERT_TRUE(ZFileOpenArchive(path.c_str(), 0, kWritable, &archive));
      } else {
        ASSERT_TRUE(ZFileCreateArchive(path.c_str(), 0, 0, &archive, nullptr));
      }
      ASSERT_TRUE(AddFile(archive, "before", "written before"));
      ClearErrors();
      ZFileHandle* file = nullptr;
      EXPECT_FALSE(ZFileCreateFile(archive, reserved, 5, 0x200, &file));
      // If the create went through after all, the entry is written and closed, so the checks that
      // follow do not run with a handle left open.
      if (file != nullptr) {
        ZFileWriteFile(file, "bytes", 5);
        ZFileCloseFile(file);
      }
      EXPECT_EQ(ZFileGetLastError(), 161u);
      const std::vector<std::string> errors = ErrorTexts();
      // The message has to quote the name as the caller spelled it, such as (FileInfo), and not in
      // some normalized letter case.
      EXPECT_TRUE(!errors.empty() && errors.front().find(reserved) != std::string::npos);
      ASSERT_TRUE(AddFile(archive, "after", "written after"));
      EXPECT_TRUE(ZFileCloseArchive(archive));
      // A change session on top keeps every file as well.
      ASSERT_TRUE(WithArchive(path, kWritable, [](Archive* opened) { ASSERT_TRUE(AddFile(opened, "third", "3")); }));
      ASSERT_TRUE(WithArchive(path, 0, [&](Archive* opened) {
        EXPECT_EQ(ReadOrMissing(opened, "before"), "written before");
        EXPECT_EQ(ReadOrMissing(opened, "after"), "written after");
        EXPECT_EQ(ReadOrMissing(opened, "third"), "3");
        // Each path is used for a new archive and then for an existing one holding "old". From the
        // second reserved name on, the new archive replaces such a file, and nothing of it may
        // show through.
        EXPECT_EQ(ReadOrMissing(opened, "old"), existing ? "old file" : "<missing>");
      }));
    }
  }
}

// An empty name would be an empty line of the listfile, which names nothing: every later session
// would find the listfile incomplete, its hash table could no longer grow, and its adds and its
// close would fail. It is refused like the reserved names.
TEST_F(ZFileWriteTest, AnEmptyNameIsRefusedAndLaterSessionsStayWhole) {
  const std::string path = Path("empty-name.vkr");
  Archive* archive = nullptr;
  ASSERT_TRUE(ZFileCreateArchive(path.c_str(), 0, 0, &archive, nullptr));
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(AddFile(archive, "file" + std::to_string(i), "contents"));
  ZFileHandle* file = nullptr;
  EXPECT_FALSE(ZFileCreateFile(archive, "", 5, 0x200, &file));
  EXPECT_EQ(ZFileGetLastError(), 161u);
  ASSERT_TRUE(ZFileCloseArchive(archive));
  // Far more files than the table has room for: it grows, and the close writes them all.
  ASSERT_TRUE(WithArchive(path, kWritable, [](Archive* opened) {
    for (int i = 10; i < 100; ++i) ASSERT_TRUE(AddFile(opened, "file" + std::to_string(i), "more")) << i;
  }));
  ASSERT_TRUE(WithArchive(path, 0, [](Archive* opened) {
    ZFileEnumerator* enumerator = nullptr;
    ASSERT_TRUE(ZFileOpenArchiveEnumerator(opened, nullptr, 0x3, &enumerator));
    char name[256];
    int files = 0;
    uint32_t status = 0;
    while ((status = ZFileEnumeratorNext(enumerator, name, sizeof name)) == 2) ++files;
    ZFileCloseEnumerator(enumerator);
    // The loop ends on any status other than 2, which stands for one more file. The last status
    // therefore has to be checked to tell a proper end from a failure.
    EXPECT_EQ(status, 0u);  // the end of a complete listfile
    // 10 files from the first session and 90 from the second. The listfile and the attributes are
    // not among those counted, and the refused empty name adds nothing.
    EXPECT_EQ(files, 100);
    EXPECT_EQ(ReadOrMissing(opened, "file99"), "more");
  }));
}

// Whatever refuses a create, the caller learns why from the last error.
TEST_F(ZFileWriteTest, EveryRefusedCreateSetsTheLastError) {
  const std::string path = Path("refusals.vkr");
  ASSERT_TRUE(MakeArchive(path, {{"a", "1"}}));
  struct Case {
    const char* what;
    uint32_t openFlags;
    const char* name;
    uint32_t error;
  };
  // Names that cannot be stored give 161. A name already taken and an archive opened read-only
  // both give 1006, so that code alone does not tell the two apart.
  const Case cases[] = {
      {"empty name", kWritable, "", 161},          {"line feed", kWritable, "a\nb", 161},
      {"carriage return", kWritable, "a\r", 161}, {"reserved name", kWritable, "(names)", 161},
      {"existing name", kWritable, "a", 1006},     {"read-only archive", 0, "b", 1006},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(WithArchive(path, c.openFlags, [&](Archive* archive) {
      // Cleared before each create, because several cases expect the same code and a value left by
      // the one before would hide a refusal that sets none.
      Quorvane::Vakra::SetZFileLastError(0);
      ZFileHandle* file = nullptr;
      EXPECT_FALSE(ZFileCreateFile(archive, c.name, 1, 0, &file));
      EXPECT_EQ(file, nullptr);
      EXPECT_EQ(ZFileGetLastError(), c.error);
    }));
  }
  Quorvane::Vakra::SetZFileLastError(0);
  ZFileHandle* file = nullptr;
  EXPECT_FALSE(ZFileCreateFile(nullptr, "b", 1, 0, &file));
  // Without an archive the refusal has a code of its own, 6, and it too is set through the last
  // error.
  EXPECT_EQ(ZFileGetLastError(), 6u);
  ASSERT_TRUE(WithArchive(path, 0, [](Archive* archive) { EXPECT_EQ(ReadOrMissing(archive, "a"), "1"); }));
}

// A file removed while a handle still reads it: a new file must not take its space, so the old
// handle never yields the new file's bytes.
TEST_F(ZFileWriteTest, RemovedFileStillOpenKeepsItsSpace) {
  const std::string removed = RandomBytes(30000, 3);
  const std::string added = RandomBytes(30000, 4);
  for (uint32_t flags : {0u, 0x200u}) {
    SCOPED_TRACE(flags);
    const std::string path = Path("open-removed.vkr");
    ASSERT_TRUE(MakeArchive(path, {{"keep", "kept"}}));
    ASSERT_TRUE(WithArchive(path, kWritable, [&](Archive* archive) {
      // Added in the same session, so its space would normally be free again right after the
      // removal. Here only the open handle keeps it from being reused.
      ASSERT_TRUE(AddFile(archive, "removed", removed, flags));
      ZFileHandle* old = nullptr;
      ASSERT_EQ(ZFileOpenFile(archive, "removed", 0, &old), 1);
      EXPECT_EQ(ZFileRemoveFile(archive, "removed", 0), 1);
      ASSERT_TRUE(AddFile(archive, "added", added, flags));
      std::string got(removed.size(), '\0');
      uint32_t read = 0;
      // The read through the old handle may fail or succeed, and both are accepted. If it
      // succeeds, it must give exactly the removed file's bytes; a short read fails the comparison
      // too.
      if (ZFileReadFile(old, got.data(), static_cast<uint32_t>(got.size()), &read)) {
        got.resize(read);
        EXPECT_TRUE(got == removed) << "the old handle read other bytes";
      }
      ZFileCloseFile(old);
      // The new file is read after the old handle is closed, and again below from a fresh open, so
      // giving up the old file's space must not harm it.
      EXPECT_EQ(ReadOrMissing(archive, "added"), added);
    }));
    ASSERT_TRUE(WithArchive(path, 0, [&](Archive* archive) {
      EXPECT_EQ(ReadOrMissing(archive, "removed"), "<missing>");
      EXPECT_EQ(ReadOrMissing(archive, "added"), added);
      EXPECT_EQ(ReadOrMissing(archive, "keep"), "kept");
    }));
  }
}

}  // namespace
