// The partial-file format: data, block bitmap and "ptv3" trailer on real files; reopening,
// resuming after a writer was killed, and trailers that do not fit their file.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <set>
#include <thread>

#include "Quorvane/Storage/PartialFile.h"
#include "Quorvane/Sys/File.h"
#include "support/ErrorProbe.h"
#include "support/HttpTestServer.h"
#include "support/RandomData.h"
#include "support/TempDir.h"

using namespace QuorvaneTest;
using namespace Quorvane;
using Storage::PartialFile;

namespace {

// Builds the 24 bytes expected at the end of an unfinished file: the 4-byte magic and five 32-bit
// fields, with the 64-bit size split into its low half and then its high half.
std::string Trailer(uint32_t format, uint32_t version, uint64_t size, uint32_t block) {
  std::string out = "ptv3";
  auto put32 = [&](uint32_t v) {
    // Lowest byte first, whatever the machine's own order: 16384 is 0x4000 and becomes 00 40 00
    // 00.
    for (int i = 0; i < 4; ++i) out += static_cast<char>(v >> (8 * i));
  };
  put32(format);
  put32(version);
  put32(static_cast<uint32_t>(size));
  put32(static_cast<uint32_t>(size >> 32));
  put32(block);
  return out;
}

class PartialFiles : public ::testing::Test {
 protected:
  void SetUp() override { ClearErrors(); }

  // A store over <name> with its lock file, loaded; null when opening failed.
  std::unique_ptr<PartialFile> Open(const std::string& name, uint64_t size, uint32_t version = 1,
                                    bool lockless = false) {
    File::StreamRecord* data = nullptr;
    File::StreamRecord* lock = nullptr;
    const std::string path = folder_ / name;
    const std::string lockPath = path + ".lock";
    if (!File::Open(path.c_str(), File::OpenRead | File::OpenWrite | File::OpenReadShared, &data)) return nullptr;
    // A lockless store gets a null lock record but still the lock's path; the data file is opened
    // the same way in both modes.
    if (!lockless && !File::Open(lockPath.c_str(), File::OpenRead | File::OpenWrite, &lock)) return nullptr;
    auto store = std::make_unique<PartialFile>(size, version, data, lock, lockPath.c_str(), lockless);
    if (!store->LoadOrReinitialize()) return nullptr;
    return store;
  }

  size_t Length(const std::string& name) { return ReadWholeFile(folder_ / name).size(); }

  TempDir folder_;
};

}  // namespace

TEST_F(PartialFiles, NewFileGetsBitmapAndTrailer) {
  auto store = Open("a", 40000, 9);
  ASSERT_NE(store, nullptr);
  EXPECT_EQ(store->GetBlockSize(), 16384);
  // 40000 bytes in blocks of 16384 make three blocks, the last one short; their three bits fit in
  // one byte, which sits between the data and the 24-byte trailer.
  EXPECT_EQ(Length("a"), 40000u + 1 + 24);
  const std::string bytes = ReadWholeFile(folder_ / "a");
  EXPECT_EQ(bytes.substr(40001), Trailer(3, 9, 40000, 16384));
  EXPECT_EQ(bytes[40000], '\0');
  EXPECT_FALSE(store->HasRange(0, 1));
  // A range of no bytes counts as present even though no block is complete yet.
  EXPECT_TRUE(store->HasRange(0, 0));

  // An empty file of size 0 is complete at once and gets nothing written.
  auto empty = Open("empty", 0);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(Length("empty"), 0u);
  EXPECT_TRUE(empty->HasRange(0, 0));
}

TEST_F(PartialFiles, BlockWritesFollowTheBlockGrid) {
  auto store = Open("b", 40000);
  ASSERT_NE(store, nullptr);
  const std::string data = RandomBytes(40000, 1);
  struct Case {
    int64_t offset;
    uint32_t count;
    bool ok;
  };
  // The refused writes come first, so the complete file found after the loop can only come from
  // the last two cases. 40000 - 32768 = 7232 is the length of the last block, the one count
  // allowed not to be a multiple of 16384.
  const Case cases[] = {
      {32768, 16384, false},  // past the end of the short last block
      {100, 16384, false},    // not on a block boundary
      {0, 100, false},        // not whole blocks and not up to the end
      {-16384, 16384, false},
      {32768, 7232, true},    // exactly the last block
      {0, 32768, true},
  };
  for (const Case& c : cases) {
    // The negative offset must not move the source pointer in front of the buffer, so it is held
    // at 0 for the pointer while the store still gets the real value.
    EXPECT_EQ(store->WriteBlocks(data.data() + std::max<int64_t>(c.offset, 0), c.offset, c.count), c.ok)
        << c.offset << "+" << c.count;
  }
  EXPECT_TRUE(store->HasRange(0, 40000));
  std::string back(40000, '\0');
  EXPECT_TRUE(store->Read(back.data(), 0, 40000));
  EXPECT_EQ(back, data);
  EXPECT_FALSE(store->Read(back.data(), 39999, 2));

  // One byte is enough to lose its whole block: 20000 lies in 16384 to 32767, so reads there fail
  // afterwards while block 0 stays.
  store->ClearRange(20000, 1);
  EXPECT_FALSE(store->HasRange(16384, 1));
  EXPECT_TRUE(store->HasRange(0, 16384));
  EXPECT_FALSE(store->Read(back.data(), 16384, 10));
}

TEST_F(PartialFiles, LocalWritesCompleteABlockOnlyWhenEveryByteIsThere) {
  auto store = Open("c", 40000);
  ASSERT_NE(store, nullptr);
  const std::string data = RandomBytes(40000, 2);
  ASSERT_TRUE(store->Write(data.data(), 0, 8192));
  EXPECT_FALSE(store->HasRange(0, 1));
  // Both writes together add up to 16384 bytes, a full block by count alone, so this tells
  // tracking of which bytes are there from mere adding up.
  ASSERT_TRUE(store->Write(data.data(), 0, 8192));  // the same bytes again complete nothing
  EXPECT_FALSE(store->HasRange(0, 1));
  ASSERT_TRUE(store->Write(data.data() + 8192, 8192, 8192));
  EXPECT_TRUE(store->HasRange(0, 16384));

  // A write across blocks: a head, a whole block, a tail; the short last block completes alone.
  ASSERT_TRUE(store->Write(data.data() + 16500, 16500, 23500));
  // The write covers 16500 to 39999. That is all of block 2, which starts at 32768, but block 1
  // still lacks its first 116 bytes, 16384 to 16499, until the next write brings them.
  EXPECT_TRUE(store->HasRange(32768, 7232));
  EXPECT_FALSE(store->HasRange(16384, 1));
  ASSERT_TRUE(store->Write(data.data() + 16384, 16384, 116));
  EXPECT_TRUE(store->HasRange(0, 40000));
  EXPECT_FALSE(store->Write(data.data(), 39999, 2));

  // Fetched blocks never replace bytes written locally.
  auto mixed = Open("d", 40000);
  ASSERT_NE(mixed, nullptr);
  const std::string local(100, 'L');
  // The local bytes go in first and cover 50 to 149; the fetched block that follows may fill only
  // what lies around them.
  ASSERT_TRUE(mixed->Write(local.data(), 50, 100));
  ASSERT_TRUE(mixed->WriteBlocks(data.data(), 0, 16384));
  std::string back(16384, '\0');
  ASSERT_TRUE(mixed->Read(back.data(), 0, 16384));
  EXPECT_EQ(back.substr(0, 50), data.substr(0, 50));
  EXPECT_EQ(back.substr(50, 100), local);
  EXPECT_EQ(back.substr(150), data.substr(150, 16384 - 150));
}

TEST_F(PartialFiles, ReopenKeepsBlocksAndCloseOfACompleteFileDropsTheTrailer) {
  const std::string data = RandomBytes(40000, 3);
  {
    auto store = Open("e", 40000, 4);
    ASSERT_NE(store, nullptr);
    ASSERT_TRUE(store->WriteBlocks(data.data() + 16384, 16384, 16384));
    store->Close();
  }
  // Closed with one block of three, the file keeps its bitmap byte and trailer: 40000 + 1 + 24.
  EXPECT_EQ(Length("e"), 40025u);
  {
    auto store = Open("e", 40000, 4);
    ASSERT_NE(store, nullptr);
    EXPECT_TRUE(store->HasRange(16384, 16384));
    EXPECT_FALSE(store->HasRange(0, 1));
    ASSERT_TRUE(store->WriteBlocks(data.data(), 0, 16384));
    ASSERT_TRUE(store->WriteBlocks(data.data() + 32768, 32768, 7232));
    // The path is compared without regard to case, while size and version must be equal.
    EXPECT_TRUE(store->Matches((folder_ / "E").c_str(), 40000, 4));
    EXPECT_FALSE(store->Matches((folder_ / "e").c_str(), 40001, 4));
    EXPECT_FALSE(store->Matches((folder_ / "e").c_str(), 40000, 5));
  }
  // No Close call here: the store's destruction at the end of the scope has already cut the file
  // back to its bare 40000 bytes.
  EXPECT_EQ(ReadWholeFile(folder_ / "e"), data);
  auto complete = Open("e", 40000, 4);
  ASSERT_NE(complete, nullptr);
  // A file of exactly the expected size with no trailer is taken as complete, which is how a
  // finished download is recognised.
  EXPECT_TRUE(complete->HasRange(0, 40000));
  File::StreamRecord* handle = nullptr;
  ASSERT_TRUE(File::Open((folder_ / "e").c_str(), File::OpenRead | File::OpenReadShared, &handle));
  EXPECT_FALSE(PartialFile::HasTrailer(handle));
  File::Close(handle);
}

TEST_F(PartialFiles, TrailersThatDoNotFitAreNeverTrusted) {
  const std::string data(40000, 'x');
  // Three set bits, one for each block. Every tail that carries this bitmap claims that all the
  // data is there, so accepting its trailer by mistake would show as HasRange returning true.
  const std::string fullBitmap(1, '\x07');
  struct Case {
    const char* what;
    std::string tail;  // what follows the data
  };
  // Some of these pass a check of the file's length alone. With block size 0xFFFFFFFF the data is
  // a single block and its bitmap one byte, just what is there. With block size 1 the bitmap would
  // need 5000 bytes.
  const Case cases[] = {
      {"format version 2", fullBitmap + Trailer(2, 1, 40000, 16384)},
      {"other file version", fullBitmap + Trailer(3, 2, 40000, 16384)},
      {"other size", fullBitmap + Trailer(3, 1, 40001, 16384)},
      {"block size 0", fullBitmap + Trailer(3, 1, 40000, 0)},
      {"bitmap too short for the block size", fullBitmap + Trailer(3, 1, 40000, 1)},
      {"huge block size", fullBitmap + Trailer(3, 1, 40000, 0xFFFFFFFF)},
      {"bitmap missing", Trailer(3, 1, 40000, 16384)},
      {"size that overflows", fullBitmap + Trailer(3, 1, ~uint64_t{0}, 1)},
      {"no magic", fullBitmap + "ptv4" + Trailer(3, 1, 40000, 16384).substr(4)},
      {"short tail", std::string(10, '\x07')},
  };
  for (const Case& c : cases) {
    WriteWholeFile(folder_ / "f", data + c.tail);
    auto store = Open("f", 40000, 1);
    ASSERT_NE(store, nullptr) << c.what;
    EXPECT_FALSE(store->HasRange(0, 1)) << c.what << ": the file is started again";
    EXPECT_EQ(store->GetBlockSize(), 16384) << c.what;
    // The store has to be gone before the file is compared; since no block is complete, closing
    // leaves the new empty bitmap and the trailer in place.
    store.reset();
    EXPECT_EQ(ReadWholeFile(folder_ / "f").substr(40000), std::string(1, '\0') + Trailer(3, 1, 40000, 16384))
        << c.what;
  }
  // A valid trailer with another block size is adopted with its bitmap.
  WriteWholeFile(folder_ / "g", data + std::string(5, '\xFF') + Trailer(3, 1, 40000, 1000));
  // 40000 bytes in blocks of 1000 are 40 blocks, which fill the five bitmap bytes exactly.
  auto store = Open("g", 40000, 1);
  ASSERT_NE(store, nullptr);
  EXPECT_EQ(store->GetBlockSize(), 1000);
  EXPECT_TRUE(store->HasRange(0, 40000));

  // Without the lock a damaged file cannot be started again, so the open fails.
  WriteWholeFile(folder_ / "h", data + fullBitmap + Trailer(2, 1, 40000, 16384));
  EXPECT_EQ(Open("h", 40000, 1, true), nullptr);
}

TEST_F(PartialFiles, HasTrailerLooksAtTheLast24Bytes) {
  const std::pair<std::string, bool> cases[] = {
      {Trailer(3, 1, 0, 1), false},  // exactly 24 bytes
      {"x" + Trailer(3, 1, 0, 1), true},
      {"x" + Trailer(9, 9, 9, 0), true},  // only the magic is looked at
      {std::string(100, 'p'), false},
  };
  for (const auto& [bytes, expected] : cases) {
    WriteWholeFile(folder_ / "t", bytes);
    File::StreamRecord* handle = nullptr;
    ASSERT_TRUE(File::Open((folder_ / "t").c_str(), File::OpenRead | File::OpenReadShared, &handle));
    EXPECT_EQ(PartialFile::HasTrailer(handle), expected) << bytes.size();
    File::Close(handle);
  }
}

TEST_F(PartialFiles, KilledWriterResumesWithoutFetchingCompleteBlocksAgain) {
  // 41 blocks, the last of them only 1234 bytes long.
  const size_t size = 40 * 16384 + 1234;
  const std::string source = RandomBytes(size, 4);
  HttpTestServer server;
  server.ServeBody("/source", source);
  const std::string helper = std::string(QV_TEST_HELPER_DIR) + "/partial_filler";
  const std::string target = folder_ / "streamed";
  auto start = [&](const char* pauseMs) {
    const pid_t pid = fork();
    if (pid == 0) {
      const std::string sizeText = std::to_string(size);
      const std::string url = server.Url("/source");
      freopen("/dev/null", "w", stdout);
      // The "7" is the file version and must equal the one given to Open below; with another, the
      // trailer would not fit and the file would be started again.
      execl(helper.c_str(), helper.c_str(), target.c_str(), sizeText.c_str(), "7", url.c_str(), pauseMs, nullptr);
      // Reached only if the helper could not be started; the exit status then fails the check for
      // 0 at the end.
      _exit(127);
    }
    return pid;
  };
  auto blocksAsked = [&] {
    std::set<int64_t> blocks;
    for (const auto& request : server.Requests()) {
      const std::string range = request.Header("range");
      // Skips the six characters of "bytes=" and reads up to the dash: "bytes=32768-49151" gives
      // 32768, block 2. Only the first block of a request is counted, and each request must carry
      // a range header.
      blocks.insert(std::stoll(range.substr(6)) / 16384);
    }
    return blocks;
  };

  pid_t pid = start("30");
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(server.WaitForRequests(8, 60000));
  // SIGKILL leaves the helper no chance to close its store, so only what it had already put on
  // disk can be resumed. Waiting for its end comes before the file is opened here.
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));

  // What the bitmap on disk says is complete now.
  std::set<int64_t> complete;
  {
    auto store = Open("streamed", size, 7);
    ASSERT_NE(store, nullptr);
    for (int64_t block = 0; block * 16384 < static_cast<int64_t>(size); ++block)
      if (store->HasRange(block * 16384, 1)) complete.insert(block);
  }
  // Fewer than the 8 requested, since the last ones may not have been stored when the kill came;
  // fewer than 41, so that the second run has something left to fetch.
  ASSERT_GE(complete.size(), 5u);
  ASSERT_LT(complete.size(), 41u);

  // Forgets the first run's requests, so that blocksAsked sees those of the second run alone.
  server.ClearRequests();
  pid = start("0");
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  const std::set<int64_t> second = blocksAsked();
  for (int64_t block : complete) EXPECT_EQ(second.count(block), 0u) << "block " << block << " fetched again";
  // The two sets share no block, so a sum of 41 means that each missing block was asked for.
  EXPECT_EQ(second.size() + complete.size(), 41u);
  EXPECT_EQ(ReadWholeFile(target), source);
}
