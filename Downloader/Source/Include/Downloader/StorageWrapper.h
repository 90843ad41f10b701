// The piece store of one download: the files laid end to end as one byte space cut into pieces,
// which pieces are present, block requests for the missing ones, arriving blocks assembled in
// memory, every completed piece checked against its SHA-1 before it is written through the
// files' StorageFile objects, and blocks read back for uploads. It has no lock of its own: the
// session calls it under its lock.
#pragma once

#include <cstdint>
#include <memory>

#include "Downloader/DownloadParams.h"
#include "Downloader/OpenFileBudget.h"
#include "Downloader/PieceBitfield.h"
#include "Downloader/ProgressCallback.h"
#include "Downloader/ResponseInfo.h"
#include "Downloader/StorageFile.h"
#include "Quorvane/Sys/Containers.h"

namespace Downloader {

// Results of the block operations.
enum BlockResult : int {
  kBlockDone = 0,
  kBlockShortRead = 1,     // a stored piece could not be read completely
  kBlockHashMismatch = 2,
  kBlockNotPresent = 3,
  kBlockOutside = 4,       // the piece index, offset or length names no block of the download
  kBlockWriteFailed = 5,   // the piece could not be written completely
};

// One file's share of a piece.
struct FileSegment {
  Quorvane::STL::String name;  // the entry's path inside the torrent
  uint64_t offset = 0;         // in the file
  uint64_t length = 0;
  int kind = kStorageLoose;
};

class StorageWrapper {
 public:
  StorageWrapper() = default;
  ~StorageWrapper() = default;
  StorageWrapper(const StorageWrapper&) = delete;
  StorageWrapper& operator=(const StorageWrapper&) = delete;

  // Builds a StorageFile per entry (each entry's localPath names it) and finds the pieces the
  // files hold. With params.checkHashes every such piece is read and checked once now; one that
  // fails stays missing. A streaming entry is stored only when each of its tags is among
  // launcherTags; otherwise a dummy stands for it. False (with LastError) when the torrent's shape
  // is unusable, a file cannot be opened, or progress answers stop.
  bool Initialize(const ResponseInfo& torrent, const Quorvane::STL::Vector<TorrentFileEntry>& files,
                  const DownloadParams& params, ProgressCallback* progress,
                  const Quorvane::STL::Vector<Quorvane::STL::String>& launcherTags = {});
  // Makes the next Initialize hash every piece the files hold even with params.checkHashes off.
  void SetCheckEveryPiece(bool on) { checkEveryPiece_ = on; }
  StorageFilePtr CreateStorageFile(const TorrentFileEntry& entry, ProgressCallback* progress,
                                   const Quorvane::STL::Vector<Quorvane::STL::String>& launcherTags) const;

  uint64_t GetTotalSize() const { return totalSize_; }
  uint64_t GetBytesLeft() const { return bytesLeft_; }
  uint32_t GetPieceCount() const { return pieceCount_; }
  uint64_t GetPieceLength() const { return pieceLength_; }
  // 0 for an index past the end.
  uint64_t GetPieceSize(uint32_t piece) const;
  uint32_t GetBlockSize() const { return blockSize_; }
  // kBlockDone, or kBlockNotPresent when no file holds the piece's start.
  int GetSegments(uint32_t piece, Quorvane::STL::Vector<FileSegment>* out) const;

  bool HasPiece(uint32_t piece) const { return present_.Get(piece); }
  bool HasAnyPiece() const { return present_.CountSet() > 0; }
  bool IsDone() const { return present_.HasAll(); }
  // The pieces offered to peers, packed as the bitfield message carries them.
  Quorvane::STL::Vector<uint8_t> PackAnnounced() const { return announced_.Pack(); }
  // Pieces not made only of alignment and dummy files.
  const PieceBitfield& GetWantedList() const { return wanted_; }
  const PieceBitfield& GetPresentList() const { return present_; }

  // Whether the piece still has a block to ask for (a piece not under way yet is started now).
  bool HasRequests(uint32_t piece);
  // The next block of the piece to ask for; false for an index past the end.
  bool NewBlockRequest(uint32_t piece, uint32_t* begin, uint32_t* length);
  void RequestLost(uint32_t piece, uint32_t begin, uint32_t length);
  // The block is one of a missing piece's blocks and has not arrived yet.
  bool NeedsBlock(uint32_t piece, uint32_t begin, uint32_t length) const;
  // Every missing piece is under way with each of its blocks requested.
  bool IsEndgame() const;

  // A block must be one of the piece's blocks (as NewBlockRequest hands them out) or the whole
  // piece. A block of a piece already present is accepted and not stored.
  int StoreBlock(uint32_t piece, uint32_t begin, const uint8_t* data, uint32_t length);
  // begin + length must lie inside the piece. A piece that cannot be read back or fails its
  // check is no longer present and is fetched again.
  int ReadBlock(uint32_t piece, uint32_t begin, uint32_t length, uint8_t* out);

  // Why the last failing operation failed, for the log and the user.
  const Quorvane::STL::String& LastError() const { return lastError_; }
  // The system's error number of the file that could not be made or opened at Initialize.
  int32_t LastSystemError() const { return lastSystemError_; }

 private:
  struct FileSlot {
    uint64_t start;
    StorageFilePtr file;
  };
  struct BufferDeleter {
    void operator()(uint8_t* bytes) const;
  };
  struct PartialPiece {
    std::unique_ptr<uint8_t[], BufferDeleter> buffer;  // made when the first block arrives
    uint64_t size = 0;
    uint32_t blockCount = 0;
    uint32_t nominal = 0;  // the length of every block but perhaps the last
    PieceBitfield received;
    PieceBitfield requested;
    uint32_t BlockLength(uint32_t block) const;
  };
  enum class Transfer { kRead, kWrite, kHasRange };

  // The files' share of [offset, offset + length) in turn; false unless every share is done in
  // full. failed, when given, receives the file that failed.
  bool TransferOverFiles(uint64_t offset, uint8_t* buffer, uint64_t length, Transfer operation,
                         const StorageFile** failed = nullptr) const;
  template <typename Test>
  bool AllSegments(uint32_t piece, Test test) const;
  PartialPiece& PartialFor(uint32_t piece);
  // Checks the piece's bytes and writes them; marks it present on success.
  int VerifyAndWrite(uint32_t piece, const uint8_t* data);
  void MarkPresent(uint32_t piece);
  // The piece's stored bytes are bad: it is missing again, and its files forget them.
  void ClearPiece(uint32_t piece);
  bool CheckPieceHash(uint32_t piece, const uint8_t* data) const;

  mutable OpenFileBudget budget_{OpenFileBudget::FromProcessLimit()};  // outlives the files, which use it
  Quorvane::STL::Vector<FileSlot> files_;  // in torrent order; starts ascending
  Quorvane::STL::String hashes_;
  uint64_t totalSize_ = 0;
  uint64_t bytesLeft_ = 0;
  uint64_t pieceLength_ = 0;
  uint32_t pieceCount_ = 0;
  uint32_t blockSize_ = 16384;
  bool checkEveryPiece_ = false;
  PieceBitfield present_;
  PieceBitfield verified_;
  PieceBitfield announced_;
  PieceBitfield wanted_;
  Quorvane::STL::Map<uint32_t, PartialPiece> partial_;
  Quorvane::STL::String lastError_;
  int32_t lastSystemError_ = 0;
};

}  // namespace Downloader
