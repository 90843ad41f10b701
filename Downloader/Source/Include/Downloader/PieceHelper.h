// The HTTP piece download of a session: while the session's download rate stays below a
// threshold, it asks the picker for a piece HTTP may serve, picks a server whose piece range
// covers it, fetches the piece (by number, or as the parts of the files that hold it) over the
// core's URL download, and hands the whole piece to the session's store, which checks it. A piece
// that fails its check marks its server as failed for that piece. One piece at a time; requests
// stay with one server until 4000000 bytes came from it, so its connection is reused. While a
// piece by number comes, the next few are chosen, and each completion starts the next request on
// the main loop, so no round of the session thread stands between two pieces. A request
// that fails (not found, a redirect loop, a short body, silence) holds its piece back for a
// growing delay and its server for another, while other pieces and servers go on; the third
// failure of a piece on one server marks that server failed for it, as a bad copy does.
// Cancel (also from the destructor) ends the requests in flight, whether their servers send or
// not; the destructor then waits a bounded time for them, and a request that outlives the helper
// (a main loop that does not run) finds it gone and does nothing.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "Downloader/PieceSelector.h"
#include "Downloader/RateMeter.h"
#include "Downloader/ResponseInfo.h"
#include "Downloader/StorageWrapper.h"
#include "Downloader/TimeLeftEstimator.h"
#include "Quorvane/Sys/Containers.h"
#include "Quorvane/Sys/Mutex.h"

namespace Downloader {

class PeerSession;
class PieceDownloadCallback;

struct PieceHelperSettings {
  RateMeter* downloadMeter = nullptr;
  RateMeter* fastDownloadMeter = nullptr;
  TimeLeftEstimator* estimator = nullptr;  // may be null
  int32_t maxRatePeriod = 20;
  uint64_t pieceLength = 0;
  uint64_t chunkLength = 0;
  uint32_t pieceCount = 0;
  uint32_t threshold = 500000;
  bool usePieces = true;
  uint32_t requestTimeoutMs = 60000;  // a request with no bytes moving for this long fails
};

// What the requests in flight share with their helper (PieceHelper.cpp).
struct PieceRequestLink;

class PieceHelper {
 public:
  static constexpr uint32_t kNoCeiling = 0x7FFFFFFF;

  PieceHelper(PeerSession& session, PieceSelector& picker, const PieceHelperSettings& settings,
              const Quorvane::STL::Vector<ServerEntry>& servers);
  // Cancels, then waits at most kTeardownWaitMs for the requests in flight to end.
  ~PieceHelper();
  PieceHelper(const PieceHelper&) = delete;
  PieceHelper& operator=(const PieceHelper&) = delete;

  static constexpr uint32_t kTeardownWaitMs = 3000;

  // Any thread: the requests in flight end soon (on the main loop), their bytes are refused, and
  // no request starts from then on.
  void Cancel();
  bool IsCancelled() const;
  // Requests whose completion has not yet come.
  int32_t LiveRequests() const;

  void SetEnabled(bool on) { enabled_ = on; }
  bool IsForbidden() const { return forbidden_; }
  // One round, on the session thread.
  void Step();
  void SetServers(const Quorvane::STL::Vector<ServerEntry>& servers);
  void SetThresholdCeiling(uint32_t value);
  uint32_t SetThreshold(uint32_t value);
  void SetPeerToPeerOff(bool off);
  void ResetFailureState() {}
  uint64_t GetHttpBytes() const { return httpBytes_; }
  int32_t GetHttpRate();
  Quorvane::STL::String GetServerUrl();
  uint32_t Threshold() const { return threshold_; }
  uint32_t Ceiling() const { return ceiling_; }
  // The piece being fetched; -1 when none.
  int32_t CurrentPiece() const { return currentPiece_; }
  // Session thread: every piece still missing is refused by every server (each failed it) and
  // no retry is waiting; the last piece that was refused, with the server that failed it last.
  bool HasNothingToTry() const { return nothingToTry_; }
  int32_t LastRefusedPiece() const { return lastRefusedPiece_; }
  const Quorvane::STL::String& LastRefusingServer() const { return lastRefusingServer_; }
  // Transfer failures of a piece on one server before that server is marked failed for it.
  static constexpr uint32_t kFailuresBeforeMark = 3;
  // The first delays after a failure; each further failure doubles them, up to the caps. The
  // server's cap is short: its wait holds back the pieces it does have, too.
  static constexpr uint32_t kPieceRetryMs = 1000;
  static constexpr uint32_t kMaxPieceRetryMs = 60000;
  static constexpr uint32_t kServerRetryMs = 250;
  static constexpr uint32_t kMaxServerRetryMs = 8000;

  // The request URL and range of a piece fetched by number, for a server URL.
  struct PieceRequest {
    Quorvane::STL::String url;
    int64_t first = -1;
    int64_t last = -1;
  };
  static PieceRequest PieceByNumber(const Quorvane::STL::String& server, uint32_t piece, uint64_t pieceSize,
                                    uint64_t pieceLength, uint64_t chunkLength);

 private:
  friend class PieceDownloadCallback;
  struct Part {
    Quorvane::STL::String url;
    int64_t first, last;
  };

  struct Backoff {
    uint32_t failures = 0;
    uint32_t notBefore = 0;  // ms of the monotonic clock
  };

  // A piece whose last request ended, taken out of the request state to be checked and stored.
  struct FinishedPiece {
    int32_t piece = -1;
    int32_t server = -1;
    uint32_t size = 0;
    uint64_t fileBytes = 0;
    Quorvane::STL::Vector<uint8_t> bytes;
  };

  // The piece to fetch once the current one has come, with its request.
  struct StagedPiece {
    int32_t piece = -1;
    int32_t server = -1;
    uint32_t size = 0;
    Quorvane::STL::String serverUrl;
    Quorvane::STL::String url;  // the request's
    int64_t first = -1, last = -1;
  };

  void StartNextPiece();
  // While a piece by number is fetched: chooses the next few, which the completions then start
  // on the main loop one after the other, with no round through this thread in between.
  void StageNextPieces(const Quorvane::STL::Vector<FinishedPiece>& unstored);
  // Main thread, from the current request's good end: starts the first staged request and hands
  // the finished piece over; false when nothing was staged.
  bool StartStagedPiece(const PieceDownloadCallback& finished);
  // Session thread: the pieces handed over, in order, each with the server and size it was
  // fetched with; the last request started takes over as the current one.
  void TakeHandedPieces(Quorvane::STL::Vector<FinishedPiece>* pieces);
  void DropStagedPieces();
  // A request of the current piece ended without its bytes, not for a bad copy.
  void RecordFailure(uint32_t piece, int32_t server);
  // The server failed the piece for good (a bad copy, or failures enough): says so and marks it.
  void MarkFailed(uint32_t piece, int32_t server, const char* why);
  bool ServerWaits(int32_t server, uint32_t now) const;
  bool ChooseServer(uint32_t piece, int32_t failedServer, Quorvane::STL::String* url, int32_t* server);
  bool NextHttpServer(uint32_t piece);
  FinishedPiece TakeFinishedPiece();
  // Checks and stores the piece, then keeps its buffer for a later one.
  void StorePiece(FinishedPiece& done);
  void StoreBytes(FinishedPiece& done);
  // Under lock_: an empty buffer_ with room for a piece, a kept one when there is one.
  void TakeEmptyBuffer();
  bool StartRequest(const Part& part);
  // The request URL of a piece: a retry of a piece that failed its check bypasses caches.
  Quorvane::STL::String RequestUrl(uint32_t piece, const Quorvane::STL::String& url);
  // From the callbacks, on the main thread.
  bool OnData(PieceDownloadCallback& callback, const void* bytes, uint32_t count);
  void OnComplete(PieceDownloadCallback& callback, int32_t result);

  PeerSession& session_;
  PieceSelector& picker_;
  PieceHelperSettings settings_;
  std::atomic<bool> enabled_{false};
  std::atomic<bool> forbidden_{false};
  std::atomic<bool> failed_{false};  // the request of the current piece ended without its bytes
  std::atomic<bool> badCopy_{false};  // ... because the server sent more than the piece
  bool halved_ = false;
  std::atomic<uint64_t> httpBytes_{0};
  uint32_t threshold_;
  uint32_t ceiling_ = kNoCeiling;
  uint32_t savedCeiling_ = 0;
  RateMeter httpMeter_;
  // liveRequests and shuttingDown live here, as the requests may outlive the helper.
  std::shared_ptr<PieceRequestLink> link_;
  Quorvane::STL::Vector<ServerEntry> servers_;
  Quorvane::Thread::Mutex lock_;  // guards currentUrl_, httpMeter_ and the buffer between the two threads; a leaf
  Quorvane::STL::String currentUrl_;
  std::atomic<uint64_t> serverBytes_{0};  // given to the chosen server since it was drawn
  std::atomic<int32_t> chosenServer_{-1};  // the server the last choice stuck to or drew
  int32_t currentServer_ = -1;
  std::atomic<int32_t> currentPiece_{-1};
  uint32_t pieceSize_ = 0;
  uint64_t fileBytes_ = 0;
  // The file parts of the current piece still to fetch, one request at a time so that the bytes
  // arrive in file order.
  Quorvane::STL::Deque<Part> parts_;
  std::atomic<bool> partDone_{false};
  std::atomic<uint64_t> pendingBytes_{0};  // received on the main thread, not yet booked
  Quorvane::STL::Vector<uint8_t> buffer_;
  // Under lock_: the pieces staged, and those whose completion started the next, each with the
  // request it started. Together at most StagedPieces().
  struct HandedPiece {
    FinishedPiece piece;
    StagedPiece started;
  };
  // Enough to cover the session thread's checks and writes on a busy machine.
  static constexpr uint64_t kStagedBytes = 4 << 20;
  size_t StagedPieces() const {
    return settings_.pieceLength > 0 && kStagedBytes / settings_.pieceLength > 2 ? kStagedBytes / settings_.pieceLength : 2;
  }
  Quorvane::STL::Deque<StagedPiece> staged_;
  Quorvane::STL::Deque<HandedPiece> handed_;
  // Under lock_: buffers of stored pieces, for the next ones.
  Quorvane::STL::Vector<Quorvane::STL::Vector<uint8_t>> spare_;
  // Session thread, while staging: pieces the picker's next choice may not be.
  Quorvane::STL::Vector<int32_t> excluded_;
  int32_t candidateServer_ = -1;  // NextHttpServer's answer for the piece the picker asks about
  // Session thread only: pieces and servers held back after failed requests.
  Quorvane::STL::Map<uint32_t, Backoff> pieceBackoff_;
  Quorvane::STL::Vector<Backoff> serverBackoff_;  // by server index
  bool nothingToTry_ = false;
  int32_t storingPiece_ = -1;  // taken out of the request state, being checked and stored
  int32_t lastRefusedPiece_ = -1;
  Quorvane::STL::String lastRefusingServer_;
};

}  // namespace Downloader
