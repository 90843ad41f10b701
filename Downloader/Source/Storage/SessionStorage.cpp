/*
 * Puts one lock in front of the piece store, so that the threads of a session can share it. Each
 * SessionStorage method takes lock_ and then asks store_ directly. StoreBlock and ReadBlock also
 * turn the store's results into session state: error flags with a system error number, the list of
 * newly completed pieces, and a per-piece mark that delays HTTP retries. TakeNewPieces empties
 * that list, while NextHttpServer and HttpRetryTime read the marks that StoreBlock and
 * MarkHttpServerFailed leave.
 */
#include "Downloader/SessionStorage.h"

#include <cerrno>

#include "Quorvane/Sys/Debug.h"
#include "Quorvane/Sys/File.h"
#include "Quorvane/Sys/Time.h"

namespace Downloader {

using Quorvane::Thread::ScopedLock;

namespace {
// One hour. It must stay below half the 32-bit range, because NextHttpServer compares times by
// their signed difference.
constexpr uint32_t kHttpRetryDelay = 3600000;  // ms

// The first failure's number stays: later ones are mostly its consequences.
void RaiseError(std::atomic<bool>& flag, std::atomic<int32_t>& number, int32_t error) {
  int32_t none = 0;
  // Stores only while the number is still 0, so callers must pass a nonzero error.
  number.compare_exchange_strong(none, error);
  // Raised after the number, so a thread that sees the flag finds a number with it.
  flag = true;
}
}  // namespace

bool SessionStorage::HasPiece(uint32_t piece) {
  ScopedLock hold(lock_);
  return store_.HasPiece(piece);
}

bool SessionStorage::HasRequests(uint32_t piece) {
  ScopedLock hold(lock_);
  return store_.HasRequests(piece);
}

bool SessionStorage::NewBlockRequest(uint32_t piece, uint32_t* begin, uint32_t* length) {
  ScopedLock hold(lock_);
  return store_.NewBlockRequest(piece, begin, length);
}

bool SessionStorage::NeedsBlock(uint32_t piece, uint32_t begin, uint32_t length) {
  ScopedLock hold(lock_);
  return store_.NeedsBlock(piece, begin, length);
}

void SessionStorage::RequestLost(uint32_t piece, uint32_t begin, uint32_t length) {
  ScopedLock hold(lock_);
  store_.RequestLost(piece, begin, length);
}

bool SessionStorage::IsEndgame() {
  ScopedLock hold(lock_);
  return store_.IsEndgame();
}

bool SessionStorage::IsDone() {
  ScopedLock hold(lock_);
  return store_.IsDone();
}

bool SessionStorage::HasAnyPiece() {
  ScopedLock hold(lock_);
  return store_.HasAnyPiece();
}

Quorvane::STL::Vector<uint8_t> SessionStorage::PackAnnounced() {
  ScopedLock hold(lock_);
  return store_.PackAnnounced();
}

int64_t SessionStorage::GetBytesLeft() {
  ScopedLock hold(lock_);
  return static_cast<int64_t>(store_.GetBytesLeft());
}

uint64_t SessionStorage::GetTotalSize() {
  ScopedLock hold(lock_);
  return store_.GetTotalSize();
}

uint64_t SessionStorage::GetPieceSize(uint32_t piece) {
  ScopedLock hold(lock_);
  return store_.GetPieceSize(piece);
}

uint32_t SessionStorage::GetPieceCount() {
  ScopedLock hold(lock_);
  return store_.GetPieceCount();
}

uint64_t SessionStorage::GetPieceLength() {
  ScopedLock hold(lock_);
  return store_.GetPieceLength();
}

bool SessionStorage::GetSegments(uint32_t piece, Quorvane::STL::Vector<FileSegment>* out) {
  out->clear();
  ScopedLock hold(lock_);
  return store_.GetSegments(piece, out) == kBlockDone;
}

bool SessionStorage::ReadBlock(uint32_t piece, uint32_t begin, uint32_t length, uint8_t* out) {
  ScopedLock hold(lock_);
  const int result = store_.ReadBlock(piece, begin, length, out);
  // Our own stored copy is bad: the store forgot the piece, and the session ends its run (or
  // starts over with every piece checked).
  if (result == kBlockHashMismatch) verificationError_ = true;
  return result == kBlockDone;
}

int SessionStorage::StoreBlock(uint32_t piece, uint32_t begin, const uint8_t* data, uint32_t length) {
  ScopedLock hold(lock_);
  // A duplicate of a held piece succeeds here without being compared, and does not enter
  // newPieces_ a second time.
  if (store_.HasPiece(piece)) return kBlockDone;
  // The file layer's last error is this thread's: cleared here, it names this store's failure
  // only, read before anything else can touch it (errno would be long gone by the time the
  // session reports the error).
  Quorvane::Debug::SetLastError(0);
  const int result = store_.StoreBlock(piece, begin, data, length);
  if (result == kBlockDone) {
    // kBlockDone may mean only that one block was taken. The piece was not held on entry, so
    // holding it now means this call completed it: three blocks give three kBlockDone results but
    // one entry.
    if (store_.HasPiece(piece)) newPieces_.push_back(piece);
    return result;
  }
  if (result == kBlockShortRead || result == kBlockWriteFailed) {
    int32_t error = Quorvane::File::SystemErrorOf(Quorvane::Debug::GetLastError());
    // RaiseError takes 0 for "no error yet", so a failure without a system number becomes EIO.
    if (error == 0) error = EIO;
    if (result == kBlockShortRead) RaiseError(ioError_, ioErrorNumber_, error);
    if (result == kBlockWriteFailed) RaiseError(writeError_, writeErrorNumber_, error);
  }
  // Every failure delays the HTTP retry, a bad hash included; the mark's failed servers are left
  // as they were.
  marks_[piece].retryTime = Quorvane::Time::GetMonotonicMilliseconds() + kHttpRetryDelay;
  return result;
}

Quorvane::STL::Vector<uint32_t> SessionStorage::TakeNewPieces() {
  ScopedLock hold(lock_);
  Quorvane::STL::Vector<uint32_t> pieces;
  // The swap leaves the shared list empty under the lock, so no completion is handed out twice.
  pieces.swap(newPieces_);
  return pieces;
}

void SessionStorage::SetHttpServerMask(uint32_t mask) {
  ScopedLock hold(lock_);
  allServersMask_ = mask;
}

void SessionStorage::MarkHttpServerFailed(uint32_t piece, int32_t server) {
  ScopedLock hold(lock_);
  HttpMark& mark = marks_[piece];
  // A negative server sets no bit and only moves the retry time. Numbers wrap at 32: server 33
  // sets bit 1.
  if (server >= 0) mark.failedServers |= 1u << (static_cast<uint32_t>(server) % 32);
  mark.retryTime = Quorvane::Time::GetMonotonicMilliseconds() + kHttpRetryDelay;
}

bool SessionStorage::HasHttpMark(uint32_t piece) {
  ScopedLock hold(lock_);
  return marks_.count(piece) != 0;
}

bool SessionStorage::NextHttpServer(uint32_t piece, int32_t* server) {
  ScopedLock hold(lock_);
  const auto found = marks_.find(piece);
  if (found == marks_.end()) return true;
  const HttpMark& mark = found->second;
  if ((mark.failedServers & allServersMask_) == allServersMask_) {
    const uint32_t now = Quorvane::Time::GetMonotonicMilliseconds();
    // The signed difference survives the clock's wrap: a retry time of 4294967000 and a now of 200
    // differ by 496, so the time has passed.
    if (static_cast<int32_t>(now - mark.retryTime) < 0) return false;
  }
  *server = -1;
  // A mark that only holds a retry time (a peer's copy failed) sends the piece anywhere.
  if (mark.failedServers == 0) return true;
  // Takes the lowest configured server that has not failed: mask 7 with failures 1 gives server 1.
  // When all have failed and the delay is over, none matches and the answer stays -1.
  for (int32_t i = 0; i < 32; ++i) {
    if ((allServersMask_ & (1u << i)) != 0 && (mark.failedServers & (1u << i)) == 0) {
      *server = i;
      break;
    }
  }
  return true;
}

uint32_t SessionStorage::HttpRetryTime(uint32_t piece) {
  ScopedLock hold(lock_);
  const auto found = marks_.find(piece);
  return found == marks_.end() ? 0 : found->second.retryTime;
}

}  // namespace Downloader
