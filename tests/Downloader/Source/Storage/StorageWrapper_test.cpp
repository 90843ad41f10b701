// The piece store over real files: blocks assembled and checked before they are written, what is
// found at start, bad blocks refused, bad data on disk fetched again, a disk that refuses writes
// (the core's fault layer), and a download written from several threads in random order,
// compared with its source by sha1sum.
#include "Downloader/StorageWrapper.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Downloader/SessionStorage.h"
#include "StorageFixture.h"
#include "support/FaultLayer.h"
#include "support/TempDir.h"

namespace {

using Downloader::StorageWrapper;
using QuorvaneTest::ReadWholeFile;
using QuorvaneTest::TempDir;
using StorageTest::Download;
using StorageTest::MakeDownload;
using StorageTest::Params;
using StorageTest::StorePiece;

const uint8_t* Bytes(const std::string& text) { return reinterpret_cast<const uint8_t*>(text.data()); }

std::string Sha1sum(const std::string& path) {
  int status = 1;
  const std::string out = QuorvaneTest::RunCommand("sha1sum '" + path + "'", &status);
  EXPECT_EQ(status, 0) << path;
  return out.substr(0, 40);
}

void ExpectFilesMatch(const Download& d, const TempDir& source) {
  for (size_t i = 0; i < d.files.size(); ++i) {
    if (d.files[i].kind == Downloader::kFileAlignment) continue;
    const std::string original = source / ("original" + std::to_string(i));
    QuorvaneTest::WriteWholeFile(original, d.content.substr(d.starts[i], d.files[i].length));
    EXPECT_EQ(Sha1sum(d.files[i].localPath.c_str()), Sha1sum(original)) << d.files[i].path.c_str();
  }
}

TEST(StorageWrapper, ShortLastPieceAndItsBlocks) {
  TempDir dir;
  // Pieces of 40000 bytes in blocks of 16384, 16384 and 7232; the last piece is 12345 bytes.
  const Download d = MakeDownload({{"a.bin", 52345, ""}}, 40000, 1, dir.Path());
  StorageWrapper store;
  ASSERT_TRUE(store.Initialize(d.info, d.files, Params(), nullptr)) << store.LastError().c_str();
  ASSERT_EQ(store.GetPieceCount(), 2u);
  EXPECT_EQ(store.GetPieceSize(1), 12345u);
  EXPECT_EQ(store.GetPieceSize(2), 0u);
  EXPECT_EQ(store.GetBytesLeft(), 52345u);

  std::vector<std::pair<uint32_t, uint32_t>> blocks;
  for (int i = 0; i < 4; ++i) {
    uint32_t begin = 0, length = 0;
    ASSERT_TRUE(store.NewBlockRequest(0, &begin, &length));
    blocks.emplace_back(begin, length);
  }
  // Every block asked for once, then the first block not received again.
  EXPECT_EQ(blocks, (std::vector<std::pair<uint32_t, uint32_t>>{{0, 16384}, {16384, 16384}, {32768, 7232}, {0, 16384}}));
  EXPECT_FALSE(store.HasRequests(0));
  EXPECT_FALSE(store.IsEndgame());  // piece 1 has not been asked for
  uint32_t begin = 0, length = 0;
  ASSERT_TRUE(store.NewBlockRequest(1, &begin, &length));
  EXPECT_EQ(length, 12345u);
  EXPECT_TRUE(store.IsEndgame());
  store.RequestLost(1, 0, 12345);
  EXPECT_TRUE(store.HasRequests(1));
  EXPECT_FALSE(store.IsEndgame());

  const std::string piece0 = d.Piece(0);
  EXPECT_EQ(store.StoreBlock(0, 32768, Bytes(piece0) + 32768, 7232), Downloader::kBlockDone);
  EXPECT_EQ(store.StoreBlock(0, 0, Bytes(piece0), 16384), Downloader::kBlockDone);
  EXPECT_FALSE(store.HasPiece(0));
  EXPECT_EQ(store.StoreBlock(0, 16384, Bytes(piece0) + 16384, 16384), Downloader::kBlockDone);
  EXPECT_TRUE(store.HasPiece(0));
  EXPECT_EQ(store.GetBytesLeft(), 12345u);
  // One block is the whole piece: stored at once.
  EXPECT_EQ(store.StoreBlock(1, 0, Bytes(d.Piece(1)), 12345), Downloader::kBlockDone);
  EXPECT_TRUE(store.IsDone());
  EXPECT_EQ(store.GetBytesLeft(), 0u);
  // A block of a piece already there is accepted.
  EXPECT_EQ(store.StoreBlock(0, 0, Bytes(piece0), 16384), Downloader::kBlockDone);

  std::string block(7000, '\0');
  EXPECT_EQ(store.ReadBlock(1, 5345, 7000, reinterpret_cast<uint8_t*>(block.data())), Downloader::kBlockDone);
  EXPECT_EQ(block, d.Piece(1).substr(5345));
  EXPECT_EQ(store.ReadBlock(1, 5346, 7000, reinterpret_cast<uint8_t*>(block.data())), Downloader::kBlockOutside);
  EXPECT_EQ(ReadWholeFile(dir / "a.bin"), d.content);
}

TEST(StorageWrapper, BlocksThatAreNoBlockOfTheirPieceAreRefusedAndNothingIsWritten) {
  TempDir dir;
  const Download d = MakeDownload({{"a.bin", 65536, ""}}, 32768, 2, dir.Path());
  StorageWrapper store;
  ASSERT_TRUE(store.Initialize(d.info, d.files, Params(), nullptr));
  const std::string data(65536, 'x');
  struct Case {
    uint32_t piece, begin, length;
  } cases[] = {
      {2, 0, 16384},            // piece past the end
      {0, 100, 16384},          // not where a block starts
      {0, 16384, 16385},        // longer than the block
      {0, 16384, 100},          // shorter than the block
      {0, 32768, 16384},        // past the piece's end
      {0, 0x80000000u, 16384},  // far past it
      {0, 0, 0x80000000u},      // a length of 2^31
  };
  for (const Case& c : cases) {
    EXPECT_EQ(store.StoreBlock(c.piece, c.begin, Bytes(data), c.length), Downloader::kBlockOutside)
        << c.piece << "," << c.begin << "," << c.length;
  }
  // A wrong piece fails its check as a whole and may be asked for again block by block.
  for (uint32_t begin : {0u, 16384u}) EXPECT_EQ(store.StoreBlock(0, begin, Bytes(data), 16384), begin == 0 ? 0 : 2);
  EXPECT_FALSE(store.HasPiece(0));
  EXPECT_TRUE(store.HasRequests(0));
  uint32_t begin = 99, length = 0;
  ASSERT_TRUE(store.NewBlockRequest(0, &begin, &length));
  EXPECT_EQ(begin, 0u);
  EXPECT_EQ(store.StoreBlock(0, 0, Bytes(data), 32768), Downloader::kBlockHashMismatch);
  // The ".part" file holds its mark and no entry.
  EXPECT_EQ(ReadWholeFile(dir / "a.bin.part").size(), 65536 + 16u);
  EXPECT_EQ(ReadWholeFile(dir / "a.bin.part").substr(0, 65536), std::string(65536, '\0'));
  EXPECT_EQ(StorePiece(store, d, 0), Downloader::kBlockDone);
  EXPECT_TRUE(store.HasPiece(0));
}

TEST(StorageWrapper, AlignmentAndDummyPieces) {
  TempDir dir;
  // Piece 0: loose; piece 1: alignment only; piece 2: a streaming file without its tags, so a dummy.
  const Download d = MakeDownload({{"a.bin", 16384, ""}, {"pad", 16384, "alignment"}, {"s.bin", 16384, "streaming", {"hd"}}},
                                  16384, 3, dir.Path());
  StorageWrapper store;
  ASSERT_TRUE(store.Initialize(d.info, d.files, Params(), nullptr, {"sd"}));
  EXPECT_FALSE(store.HasPiece(0));
  EXPECT_TRUE(store.HasPiece(1));
  EXPECT_TRUE(store.HasPiece(2));
  EXPECT_TRUE(store.GetWantedList().Get(0));
  EXPECT_FALSE(store.GetWantedList().Get(1));
  EXPECT_FALSE(store.GetWantedList().Get(2));
  EXPECT_EQ(store.GetBytesLeft(), 16384u);
  // Announced: the alignment piece, not the dummy one.
  EXPECT_EQ(store.PackAnnounced(), (Quorvane::STL::Vector<uint8_t>{0x40}));
  Quorvane::STL::Vector<Downloader::FileSegment> segments;
  ASSERT_EQ(store.GetSegments(2, &segments), Downloader::kBlockDone);
  ASSERT_EQ(segments.size(), 1u);
  EXPECT_EQ(segments[0].kind, Downloader::kStorageDummy);
  EXPECT_EQ(store.GetSegments(3, &segments), Downloader::kBlockNotPresent);
  EXPECT_EQ(StorePiece(store, d, 0), Downloader::kBlockDone);
  EXPECT_TRUE(store.IsDone());

  // With the tags the launcher sent, the streaming file is stored.
  StorageWrapper tagged;
  ASSERT_TRUE(tagged.Initialize(d.info, d.files, Params(), nullptr, {"hd", "sd"}));
  EXPECT_FALSE(tagged.HasPiece(2));
  EXPECT_EQ(StorePiece(tagged, d, 2), Downloader::kBlockDone);
  EXPECT_TRUE(tagged.IsDone());
}

TEST(StorageWrapper, APieceAcrossFilesAndAFileThatCannotBeOpened) {
  TempDir dir;
  const Download d = MakeDownload({{"a.bin", 10000, ""}, {"empty", 0, ""}, {"b.bin", 30000, ""}}, 16384, 4, dir.Path());
  StorageWrapper store;
  ASSERT_TRUE(store.Initialize(d.info, d.files, Params(), nullptr));
  Quorvane::STL::Vector<Downloader::FileSegment> segments;
  ASSERT_EQ(store.GetSegments(0, &segments), Downloader::kBlockDone);
  ASSERT_EQ(segments.size(), 2u);
  EXPECT_EQ(segments[1].offset, 0u);
  EXPECT_EQ(segments[1].length, 6384u);
  for (uint32_t piece = 0; piece < store.GetPieceCount(); ++piece) EXPECT_EQ(StorePiece(store, d, piece), 0);
  ExpectFilesMatch(d, dir);
  EXPECT_EQ(ReadWholeFile(dir / "empty"), "");

  QuorvaneTest::WriteWholeFile(dir / "blocked", "a file where a folder must be");
  Download blocked = d;
  blocked.files[2].localPath = (dir / "blocked/b.bin").c_str();
  StorageWrapper failing;
  EXPECT_FALSE(failing.Initialize(blocked.info, blocked.files, Params(), nullptr));
  EXPECT_NE(std::string(failing.LastError().c_str()).find("blocked/b.bin"), std::string::npos);
}

// A piece on disk that no longer matches its digest: found at start when hashes are checked, or
// on its first read otherwise; either way it is missing again and its next store repairs it.
TEST(StorageWrapper, BadDataOnDiskIsFetchedAgain) {
  // The check at start comes from checkhashes, or is asked for after local data failed its check.
  const struct {
    bool checkHashes;
    bool checkEveryPiece;
  } cases[] = {{true, false}, {false, true}, {false, false}};
  for (const auto& c : cases) {
    const bool checkAtStart = c.checkHashes || c.checkEveryPiece;
    SCOPED_TRACE(testing::Message() << c.checkHashes << c.checkEveryPiece);
    TempDir dir;
    const Download d = MakeDownload({{"a.bin", 3 * 16384, ""}, {"b.bin", 16384, ""}}, 16384, 5, dir.Path());
    {
      StorageWrapper store;
      ASSERT_TRUE(store.Initialize(d.info, d.files, Params(), nullptr));
      for (uint32_t piece : {0u, 1u, 3u}) ASSERT_EQ(StorePiece(store, d, piece), 0);
    }
    // Piece 1's record in the ".part" file and piece 3's finished file go bad.
    std::string part = ReadWholeFile(dir / "a.bin.part");
    const size_t at = part.find(d.Piece(1));
    ASSERT_NE(at, std::string::npos);
    part[at + 100] ^= 1;
    QuorvaneTest::WriteWholeFile(dir / "a.bin.part", part);
    std::string b = ReadWholeFile(dir / "b.bin");
    b[5] ^= 1;
    QuorvaneTest::WriteWholeFile(dir / "b.bin", b);

    std::vector<uint32_t> checked;
    struct Progress : Downloader::ProgressCallback {
      std::vector<uint32_t>* checked;
      bool OnPieceChecked(uint32_t piece) override {
        checked->push_back(piece);
        return true;
      }
      bool OnBytes(uint64_t) override { return true; }
    } progress;
    progress.checked = &checked;
    StorageWrapper store;
    store.SetCheckEveryPiece(c.checkEveryPiece);
    ASSERT_TRUE(store.Initialize(d.info, d.files, Params(c.checkHashes), &progress));
    std::string block(16384, '\0');
    if (checkAtStart) {
      EXPECT_EQ(checked, (std::vector<uint32_t>{0}));
    } else {
      EXPECT_EQ(checked, (std::vector<uint32_t>{0, 1, 3}));
      EXPECT_EQ(store.ReadBlock(1, 0, 100, reinterpret_cast<uint8_t*>(block.data())), Downloader::kBlockHashMismatch);
      // Through the session's storage the bad copy raises the verification error.
      Downloader::SessionStorage locked(store);
      EXPECT_TRUE(locked.ReadBlock(0, 0, 100, reinterpret_cast<uint8_t*>(block.data())));
      EXPECT_FALSE(locked.IsVerificationError());
      EXPECT_FALSE(locked.ReadBlock(3, 0, 100, reinterpret_cast<uint8_t*>(block.data())));
      EXPECT_TRUE(locked.IsVerificationError());
    }
    EXPECT_FALSE(store.HasPiece(1));
    EXPECT_FALSE(store.HasPiece(3));
    EXPECT_EQ(store.GetBytesLeft(), 3u * 16384);
    EXPECT_EQ(store.PackAnnounced(), (Quorvane::STL::Vector<uint8_t>{0x80}));
    EXPECT_EQ(store.ReadBlock(1, 0, 100, reinterpret_cast<uint8_t*>(block.data())), Downloader::kBlockNotPresent);
    EXPECT_EQ(store.ReadBlock(0, 0, 16384, reinterpret_cast<uint8_t*>(block.data())), Downloader::kBlockDone);
    EXPECT_EQ(block, d.Piece(0));
    // The ".part" record is stored anew; the finished file, read-only, keeps its bad byte.
    for (uint32_t piece : {1u, 2u}) EXPECT_EQ(StorePiece(store, d, piece), 0);
    EXPECT_EQ(ReadWholeFile(dir / "a.bin"), d.content.substr(0, 3 * 16384));
  }
}

// The disk refuses writes after a while: the store says which piece and file, keeps every piece
// it reported stored, and a later run finds those and finishes the download.
TEST(StorageWrapper, DiskThatRefusesWritesLosesNoStoredPiece) {
  QuorvaneTest::FaultLayer::Install();
  for (const int failAt : {1, 2, 7, 11, 16, 20}) {
    SCOPED_TRACE(failAt);
    TempDir dir;
    const Download d = MakeDownload({{"a.bin", 5 * 16384, ""}, {"b.bin", 4 * 16384 + 500, ""}}, 16384, 6, dir.Path());
    std::vector<uint32_t> stored;
    int failures = 0;
    {
      StorageWrapper store;
      ASSERT_TRUE(store.Initialize(d.info, d.files, Params(), nullptr));
      QuorvaneTest::ScopedFault fault(QuorvaneTest::FaultOperation::kWrite, failAt, true);
      for (uint32_t piece = 0; piece < store.GetPieceCount(); ++piece) {
        const int result = StorePiece(store, d, piece);
        if (result == 0) {
          stored.push_back(piece);
        } else {
          EXPECT_EQ(result, Downloader::kBlockWriteFailed);
          EXPECT_NE(std::string(store.LastError().c_str()).find("could not write piece " + std::to_string(piece)),
                    std::string::npos)
              << store.LastError().c_str();
          EXPECT_FALSE(store.HasPiece(piece));
          ++failures;
        }
      }
    }
    EXPECT_GT(failures, 0);
    StorageWrapper store;
    ASSERT_TRUE(store.Initialize(d.info, d.files, Params(), nullptr)) << store.LastError().c_str();
    for (uint32_t piece : stored) EXPECT_TRUE(store.HasPiece(piece)) << piece;
    for (uint32_t piece = 0; piece < store.GetPieceCount(); ++piece) EXPECT_EQ(StorePiece(store, d, piece), 0);
    EXPECT_TRUE(store.IsDone());
    ExpectFilesMatch(d, dir);
  }
}

// Every path below a folder with what each file holds, links not followed.
std::map<std::string, std::string> Tree(const std::string& folder) {
  std::map<std::string, std::string> tree;
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    const std::string path = it->path().string();
    tree[path] = it->is_symlink() ? "link" : it->is_regular_file() ? ReadWholeFile(path) : "folder";
  }
  return tree;
}

// The sub-folders named by the metainfo are the download's own: a link standing in place of one
// (put there by someone else, or left from anything) is never followed; the download, its resume
// included, stays inside the save folder.
TEST(StorageWrapper, ALinkInPlaceOfASubFolderIsReplacedByAFolderOfTheDownload) {
  const struct {
    const char* what;
    std::vector<StorageTest::FileLayout> layout;
    std::vector<std::pair<std::string, std::string>> links;  // in the save folder, to outside (as named there)
  } cases[] = {
      {"the first folder, to a folder with a file of that name",
       {{"data/a.bin", 3 * 16384 + 100, ""}, {"data/b.bin", 16384, ""}, {"top.bin", 5000, ""}},
       {{"data", "full"}}},
      {"a folder deeper down, and a streaming file's",
       {{"data/deep/a.bin", 2 * 16384, ""}, {"media/s.bin", 3 * 16384, "streaming"}},
       {{"data", ""}, {"data/deep", "full"}, {"media", "full"}}},
      {"under another case", {{"data/a.bin", 2 * 16384, ""}, {"x.bin", 10, ""}}, {{"DATA", "full"}}},
      {"to nothing", {{"data/deep/a.bin", 16384, ""}, {"x.bin", 10, ""}}, {{"data", "missing"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string into = dir / "into";
    // Outside: a folder holding what a download file would overwrite, and a place a link names.
    for (const char* name : {"a.bin", "b.bin", "s.bin", "deep/a.bin"}) {
      QuorvaneTest::WriteWholeFile(dir / ("full/" + std::string(name)), "precious");
    }
    std::filesystem::create_directories(into);
    for (const auto& [name, target] : c.links) {
      if (target.empty()) {
        std::filesystem::create_directories(into + "/" + name);
      } else {
        std::filesystem::create_symlink(dir / target, into + "/" + name);
      }
    }
    const auto outside = Tree(dir / "full");
    const Download d = MakeDownload(c.layout, 16384, 8, into);
    uint32_t pieces = 0;
    {
      StorageWrapper store;
      ASSERT_TRUE(store.Initialize(d.info, d.files, Params(), nullptr)) << store.LastError().c_str();
      pieces = store.GetPieceCount();
      for (uint32_t piece = 0; piece < pieces; piece += 2) ASSERT_EQ(StorePiece(store, d, piece), 0) << piece;
    }
    for (const auto& [name, target] : c.links) EXPECT_FALSE(std::filesystem::is_symlink(into + "/" + name)) << name;
    // The next run resumes from what the first stored, inside too.
    StorageWrapper store;
    ASSERT_TRUE(store.Initialize(d.info, d.files, Params(), nullptr)) << store.LastError().c_str();
    for (uint32_t piece = 0; piece < pieces; piece += 2) EXPECT_TRUE(store.HasPiece(piece)) << piece;
    for (uint32_t piece = 1; piece < pieces; piece += 2) ASSERT_EQ(StorePiece(store, d, piece), 0) << piece;
    EXPECT_TRUE(store.IsDone());
    // Each byte read back as stored (a streaming file keeps its own format on disk), and each
    // loose file byte-identical.
    for (uint32_t piece = 0; piece < pieces; ++piece) {
      std::string back(store.GetPieceSize(piece), '\0');
      EXPECT_EQ(store.ReadBlock(piece, 0, static_cast<uint32_t>(back.size()), reinterpret_cast<uint8_t*>(back.data())),
                Downloader::kBlockDone);
      EXPECT_TRUE(back == d.Piece(piece)) << piece;
    }
    for (size_t i = 0; i < d.files.size(); ++i) {
      if (d.files[i].kind != Downloader::kFileLoose) continue;
      EXPECT_TRUE(ReadWholeFile(d.files[i].localPath.c_str()) == d.content.substr(d.starts[i], d.files[i].length))
          << d.files[i].path.c_str();
    }
    EXPECT_EQ(Tree(dir / "full"), outside);
    EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
  }
}

// The session reports a failed write long after it happened, from another thread: the storage
// keeps the system's error number of the first failure as it was then.
TEST(SessionStorage, AFailedWriteKeepsTheSystemsErrorNumberOfItsFirstFailure) {
  using QuorvaneTest::FaultLayer;
  using QuorvaneTest::FaultOperation;
  using Quorvane::File::kErrorSystemBase;
  FaultLayer::Install();
  // One piece per file: the piece's data is write 1, its entry in the ".part" file write 2; the
  // finished file is that file renamed, written no more.
  const struct {
    const char* what;
    int failingWrite;
    int32_t code;
    int32_t expected;
  } cases[] = {
      {"data refused, disk full", 1, kErrorSystemBase + ENOSPC, ENOSPC},
      {"entry refused, quota", 2, kErrorSystemBase + EDQUOT, EDQUOT},
      {"refused by no system call", 2, 8, EIO},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const Download d = MakeDownload({{"a.bin", 16384, ""}, {"b.bin", 16384, ""}}, 16384, 3, dir.Path());
    StorageWrapper store;
    ASSERT_TRUE(store.Initialize(d.info, d.files, Params(), nullptr));
    Downloader::SessionStorage locked(store);
    const std::string piece = d.Piece(0);
    {
      QuorvaneTest::ScopedFault fault(FaultOperation::kWrite, c.failingWrite, false, c.code);
      EXPECT_EQ(locked.StoreBlock(0, 0, Bytes(piece), 16384), Downloader::kBlockWriteFailed);
      EXPECT_EQ(FaultLayer::Fired(), 1);
    }
    errno = EPERM;  // whatever happens to be there when the session looks
    EXPECT_TRUE(locked.IsWriteError());
    EXPECT_EQ(locked.WriteErrorNumber(), c.expected);
    EXPECT_FALSE(locked.IsIoError());
    EXPECT_EQ(locked.IoErrorNumber(), 0);
    // A later failure of another kind leaves the first one's number.
    {
      QuorvaneTest::ScopedFault fault(FaultOperation::kWrite, 1, true, kErrorSystemBase + EROFS);
      EXPECT_EQ(locked.StoreBlock(1, 0, Bytes(d.Piece(1)), 16384), Downloader::kBlockWriteFailed);
    }
    EXPECT_EQ(locked.WriteErrorNumber(), c.expected);
    // The piece itself is fetched and stored again as usual.
    EXPECT_EQ(locked.StoreBlock(0, 0, Bytes(piece), 16384), Downloader::kBlockDone);
    EXPECT_EQ(ReadWholeFile(dir / "a.bin"), piece);
  }
}

// Peer threads store blocks while the session thread watches the flag: once it is up, its
// number is there.
TEST(SessionStorage, TheErrorNumberIsThereWheneverTheFlagIsSeen) {
  QuorvaneTest::FaultLayer::Install();
  TempDir dir;
  const Download d = MakeDownload({{"a.bin", 64 * 16384, ""}}, 16384, 4, dir.Path());
  StorageWrapper store;
  ASSERT_TRUE(store.Initialize(d.info, d.files, Params(), nullptr));
  Downloader::SessionStorage locked(store);
  QuorvaneTest::ScopedFault fault(QuorvaneTest::FaultOperation::kWrite, 40, true,
                                  Quorvane::File::kErrorSystemBase + ENOSPC);
  std::atomic<uint32_t> next{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (uint32_t piece = next++; piece < store.GetPieceCount(); piece = next++) {
        locked.StoreBlock(piece, 0, Bytes(d.content) + piece * 16384, 16384);
      }
    });
  }
  bool seen = false;
  while (!seen && next.load() < store.GetPieceCount() + 4) {
    seen = locked.IsWriteError();
    if (seen) {
      EXPECT_EQ(locked.WriteErrorNumber(), ENOSPC);
    }
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_TRUE(locked.IsWriteError());
  EXPECT_EQ(locked.WriteErrorNumber(), ENOSPC);
}

// The session's threads share the store under one lock: blocks of all pieces in random order.
TEST(StorageWrapper, DownloadWrittenFromSeveralThreadsInRandomOrderMatchesItsSource) {
  TempDir dir;
  const Download d = MakeDownload({{"one.bin", 300000, ""}, {"pad", 3000, "alignment"}, {"two.bin", 1, ""},
                                   {"three.bin", 700001, ""}, {"four.bin", 65536, ""}},
                                  32768, 7, dir.Path());
  StorageWrapper store;
  ASSERT_TRUE(store.Initialize(d.info, d.files, Params(true, 8192), nullptr));
  struct Block {
    uint32_t piece, begin, length;
  };
  std::vector<Block> blocks;
  for (uint32_t piece = 0; piece < store.GetPieceCount(); ++piece) {
    while (store.HasRequests(piece)) {
      Block block{piece, 0, 0};
      ASSERT_TRUE(store.NewBlockRequest(piece, &block.begin, &block.length));
      blocks.push_back(block);
    }
  }
  std::shuffle(blocks.begin(), blocks.end(), std::mt19937(11));
  std::mutex sessionLock;  // the session's lock
  std::atomic<size_t> next{0};
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&] {
      for (size_t i = next++; i < blocks.size(); i = next++) {
        const Block& b = blocks[i];
        const uint8_t* data = Bytes(d.content) + static_cast<size_t>(b.piece) * d.info.pieceLength + b.begin;
        std::lock_guard<std::mutex> hold(sessionLock);
        if (store.StoreBlock(b.piece, b.begin, data, b.length) != 0) ++failures;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_TRUE(store.IsDone());
  ExpectFilesMatch(d, dir);
  for (const char* name : {"one.bin.part", "three.bin.part", "pad"}) EXPECT_NE(access((dir / name).c_str(), F_OK), 0) << name;
}

}  // namespace
