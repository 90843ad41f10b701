// The status record of one download, as the interface and the launcher see it: the engine fills it
// on the session thread and hands the whole record to the session's progress hook, whose
// consumers copy it by value. Beside it, the list of active alert codes, whose first two and a
// severity go into the record.
#pragma once

#include <cstdint>

#include "Downloader/PeerConnectionManager.h"
#include "Downloader/PeerSession.h"
#include "Quorvane/Sys/Containers.h"

namespace Downloader {

// Alert codes beside those the tracker client raises (PeerSession.h: 1, 2, 11 to 14), with their
// text and help-link keys in the status texts. Codes the engine never raises are kept for the
// application's own lists.
enum AlertCode : int32_t {
  kAlertNone = 0,
  kAlertNoDirectDownload = 3,
  kAlertListeningPort = 4,  // no port could be listened on
  kAlertProblemsSaving = 5,
  kAlertPeerToPeerDisabled = 6,  // the peer-to-peer switch is off
  kAlertIncompatibleCardDisabled = 7,
  kAlertIncompatibleCardEnabled = 8,
  kAlertDataVerificationError = 9,
  kAlertDataVerificationErrorToo = 10,
  kAlertConnectionLost = 15,  // nothing arrived for 360 s
  kAlertInsufficientSpace = 16,
  kAlertInsufficientSpaceToo = 17,
};

// The text key and help-link key of an alert code ("" for codes outside the table; code 0 has no
// link key).
const char* AlertTextKey(int32_t code);
const char* AlertLinkKey(int32_t code);

// Active alert codes in the order they were raised, without duplicates.
class AlertList {
 public:
  void Add(int32_t code);
  void Remove(int32_t code);
  bool Contains(int32_t code) const;
  int32_t GetFirst() const;   // 0 when empty
  int32_t GetSecond() const;  // 0 when fewer than two
  // 1 when empty; 3 when a code that stops the download is active (8, 12, 13, 17); else 2.
  int32_t GetSeverity() const;
  bool Empty() const { return codes_.empty(); }
  const Quorvane::STL::Vector<int32_t>& Codes() const { return codes_; }

 private:
  Quorvane::STL::Vector<int32_t> codes_;
};

// Session activities as the record shows them.
enum StateActivity : int32_t {
  kActivityChecking = 0,  // construction and the storage check
  kActivitySetUp = 1,
  kActivityRunning = 3,
  kActivityComplete = 4,
  kActivityError = 5,
};

// Per-piece HTTP server bookkeeping.
struct HttpMark {
  uint32_t retryTime = 0;      // monotonic ms
  uint32_t failedServers = 0;  // bit per server index
};

struct DownloadState {
  DownloadState();

  uint64_t groupSize[3] = {};  // bytes of piece groups A, B, C
  uint64_t groupDone[3] = {};  // bytes held in each group
  float percentDone = 0;
  uint8_t done = 0;
  int32_t activity = kActivityChecking;
  int32_t activityInput = 1;  // the application's value for the bandwidth estimator
  uint32_t timeLeft = 0;      // s
  uint32_t lastProgressTime = 0;  // s: when downloaded last changed
  uint8_t timeLeftShown = 0;
  uint32_t timerBase = 0;  // s: start of the run; the upload probe resets it
  uint32_t reserved1 = 0;
  uint64_t uploaded = 0;
  uint64_t downloaded = 0;
  uint64_t lastDownloaded = 0;
  uint64_t totalSize = 0;  // bytes of the wanted pieces
  uint64_t bytesLeft = 0;
  uint64_t bytesLeftShown = 0;
  uint32_t downloadRate = 0;
  uint32_t uploadRate = 0;
  uint32_t peakUploadRate = 0;
  uint32_t peakDownloadRate = 0;
  Quorvane::STL::String peerIdText;
  Quorvane::STL::String folderText;
  Quorvane::STL::String activityLabel;
  Quorvane::STL::String launchText;
  Quorvane::STL::String infoHashText;  // 40 upper-case hex digits
  uint32_t listenPort = 0;
  Quorvane::STL::String localAddress;
  uint32_t reserved2 = 0;
  Quorvane::STL::String publicAddress;  // as the tracker saw us
  Quorvane::STL::String trackerProblem;  // why the last announce failed; empty after a good one
  uint32_t outgoing = 0;
  uint32_t incoming = 0;
  uint32_t peakOutgoing = 0;
  uint32_t peakIncoming = 0;
  uint32_t incomingPublic = 0;
  uint32_t outgoingPublic = 0;
  uint32_t incomingPrivate = 0;
  uint32_t outgoingPrivate = 0;
  uint32_t peakIncomingPublic = 0;
  uint32_t peakOutgoingPublic = 0;
  uint32_t peakIncomingPrivate = 0;
  uint32_t peakOutgoingPrivate = 0;
  uint32_t connectionCount = 0;
  uint32_t layerReserved = 0;
  uint32_t downloadCap = 0;
  uint32_t uploadCap = 0;
  // Process-wide: connects started, moved to closing, accepted, listeners opened, connect
  // failures, accept failures.
  uint32_t layerCounters[6] = {};
  uint32_t trackerFailures = 0;
  uint32_t connectedCount = 0;  // process-wide
  uint32_t connectingCount = 0;
  uint32_t closingCount = 0;
  Quorvane::STL::String layerText;  // the connection layer's dump
  int32_t layerTextSequence = 0;
  Quorvane::STL::Vector<ConnectionInfo> connections;
  uint32_t peerQueueLength = 0;
  uint32_t zeroCounters[6] = {};
  uint32_t pieceCount = 0;
  // Pieces found by the check and stored since, in order; consumers remember how many they took.
  Quorvane::STL::Vector<int32_t> newPieces;
  int32_t alert1 = 0;
  int32_t alert2 = 0;
  int32_t alertSeverity = 0;
  int32_t speedMode = 0;
  uint32_t reserved3 = 0;
  uint64_t p2pDownloaded = 0;
  uint64_t localDownloaded = 0;
  uint64_t fastUploaded = 0;
  uint64_t fastDownloaded = 0;
  uint8_t ioErrorFlag = 0;
  uint8_t verificationErrorFlag = 0;
  uint8_t writeErrorFlag = 0;
  uint64_t httpRateFigure = 0;
  Quorvane::STL::Map<uint32_t, HttpMark> httpMarks;

  // No progress for 360 s below 100 %; a change of downloaded restarts the clock.
  bool IsStalled();
  bool IsStalled(uint32_t nowSeconds);
  // bytesLeftShown and percentDone from the store's figures.
  void UpdatePercent(uint64_t bytesLeftNow, uint64_t total);
  // timeLeftShown from bytesLeft and timeLeft.
  void UpdateTimeLeftShown();
  // The peaks only grow.
  void UpdatePeaks();
  // alert1, alert2 and alertSeverity from the list.
  void ApplyAlerts(const AlertList& alerts);
};

// The rates of the last 60 finished HTTP piece requests (bits per second) and the figure the
// record shows: the largest sample that did not take one of three top places.
// The rows of peers we exchange messages with: their handshake came, and they are not closed.
// Connections being made, closed ones kept for the table and the HTTP row do not count.
size_t CountEstablishedPeers(const Quorvane::STL::Vector<ConnectionInfo>& rows);

class HttpRateHistory {
 public:
  void Record(uint64_t rate);
  uint64_t Figure() const;

 private:
  uint64_t samples_[60] = {};
  int32_t index_ = -1;
};

}  // namespace Downloader
