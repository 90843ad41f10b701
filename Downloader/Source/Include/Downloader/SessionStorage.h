// The session's piece store behind its storage lock: every call from the peer connections, the
// HTTP piece download and other threads goes through here. It also keeps the session's error
// flags that a store can raise, and the HTTP marks: per piece, the servers whose copy failed its
// check and when the piece may be tried over HTTP again.
#pragma once

#include <atomic>
#include <cstdint>

#include "Downloader/StorageWrapper.h"
#include "Quorvane/Sys/Containers.h"
#include "Quorvane/Sys/Mutex.h"

namespace Downloader {

class SessionStorage {
 public:
  explicit SessionStorage(StorageWrapper& store) : store_(store) {}

  bool HasPiece(uint32_t piece);
  bool HasRequests(uint32_t piece);
  bool NewBlockRequest(uint32_t piece, uint32_t* begin, uint32_t* length);
  bool NeedsBlock(uint32_t piece, uint32_t begin, uint32_t length);
  void RequestLost(uint32_t piece, uint32_t begin, uint32_t length);
  bool IsEndgame();
  bool IsDone();
  bool HasAnyPiece();
  Quorvane::STL::Vector<uint8_t> PackAnnounced();
  int64_t GetBytesLeft();
  uint64_t GetTotalSize();
  uint64_t GetPieceSize(uint32_t piece);
  uint32_t GetPieceCount();
  uint64_t GetPieceLength();
  // Empties the list first.
  bool GetSegments(uint32_t piece, Quorvane::STL::Vector<FileSegment>* out);
  // A stored piece that fails its check on its first read raises the verification error.
  bool ReadBlock(uint32_t piece, uint32_t begin, uint32_t length, uint8_t* out);

  // A block from a peer or a whole piece from an HTTP server. kBlockDone when it was taken or the
  // piece is present already. A piece that fails its check counts against its source only: the
  // caller counts it. A failed read of stored data raises the IO error, a failed write the write
  // error. Each error keeps the system's error number of its first failure (EIO when the
  // failure came from no system call). Every failure puts the piece's HTTP retry time an hour
  // ahead.
  int StoreBlock(uint32_t piece, uint32_t begin, const uint8_t* data, uint32_t length);

  // Local data that failed its check.
  void RaiseVerificationError() { verificationError_ = true; }
  bool IsIoError() const { return ioError_; }
  bool IsWriteError() const { return writeError_; }
  // The error number kept with the flag; 0 while the flag is down.
  int32_t IoErrorNumber() const { return ioErrorNumber_; }
  int32_t WriteErrorNumber() const { return writeErrorNumber_; }
  bool IsVerificationError() const { return verificationError_; }
  bool HasErrorFlag() const { return ioError_ || writeError_ || verificationError_; }
  // Pieces stored since the last call, in order.
  Quorvane::STL::Vector<uint32_t> TakeNewPieces();

  void MarkHttpServerFailed(uint32_t piece, int32_t server);
  bool HasHttpMark(uint32_t piece);
  // True when the piece may go over HTTP now; *server then is the lowest server whose copy has
  // not failed, or -1 when none has failed yet.
  bool NextHttpServer(uint32_t piece, int32_t* server);
  // For tests: the retry time in milliseconds of the monotonic clock, 0 when no mark.
  uint32_t HttpRetryTime(uint32_t piece);

 private:
  struct HttpMark {
    uint32_t failedServers = 0;  // bit (server mod 32)
    uint32_t retryTime = 0;      // ms
  };

  Quorvane::Thread::Mutex lock_;  // the storage lock: guards store_, marks_ and newPieces_; inside the manager's
  StorageWrapper& store_;
  Quorvane::STL::Map<uint32_t, HttpMark> marks_;
  Quorvane::STL::Vector<uint32_t> newPieces_;
  std::atomic<bool> ioError_{false};
  std::atomic<bool> writeError_{false};
  std::atomic<bool> verificationError_{false};
  // Set before their flag, so that whoever sees the flag raised also sees its number.
  std::atomic<int32_t> ioErrorNumber_{0};
  std::atomic<int32_t> writeErrorNumber_{0};
  uint32_t allServersMask_ = 0;

 public:
  // The servers now known to the HTTP piece download (bit per index mod 32).
  void SetHttpServerMask(uint32_t mask);
};

}  // namespace Downloader
