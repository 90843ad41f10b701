// The tracker client of a session: announces the download over HTTP/1.0 to one of its tracker
// addresses (shuffled, the next one taken when one does not answer), each announce on a thread of
// its own so the session's loop never waits, one announce at a time in the whole process. The
// reply gives peers for the session's queue, a warning or a failure, the address the tracker saw,
// and optionally the HTTP piece servers and the direct-download threshold.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "Downloader/PeerSession.h"
#include "Downloader/ResponseInfo.h"
#include "Quorvane/Sys/Containers.h"
#include "Quorvane/Sys/Mutex.h"

namespace Downloader {

class PeerConnectionManager;

enum AnnounceEvent : int { kAnnounceNone = 0, kAnnounceStarted = 1, kAnnounceCompleted = 2, kAnnounceStopped = 3 };

struct AnnounceResult {
  bool badData = false;
  bool failure = false;
  Quorvane::STL::String failureText;
  int32_t failureCode = 0;
  bool warningPresent = false;
  Quorvane::STL::String warningText;
  uint32_t warningCode = 0;
  Quorvane::STL::Vector<PeerAddress> peers;
  int32_t threshold = 0;
  Quorvane::STL::Vector<ServerEntry> servers;
  Quorvane::STL::String publicAddress;
};

AnnounceResult ParseAnnounceResponse(const uint8_t* data, size_t length);
// 6 bytes a peer (address, big-endian port); false and nothing added unless the length is a
// multiple of 6.
bool ParseCompactPeers(const uint8_t* data, size_t length, AnnounceResult* result);

class TrackerClient {
 public:
  TrackerClient(PeerSession& session, const uint8_t infoHash[20]);
  ~TrackerClient();
  TrackerClient(const TrackerClient&) = delete;
  TrackerClient& operator=(const TrackerClient&) = delete;

  void SetAnnounceList(const Quorvane::STL::Vector<Quorvane::STL::String>& list) { announceList_ = list; }
  void Setup(PeerConnectionManager* manager);
  bool NextTracker();
  void SetNextInterval(bool background, bool peerToPeerOn, bool complete);
  void AnnounceIfDue();
  void AnnounceNow();
  void StartAnnounce(int event);
  void Stop();
  Quorvane::STL::String BuildAnnounceUrl(const Quorvane::STL::String& url, int event);

  bool IsResponding() const { return responding_; }
  bool StartedSent() const { return startedSent_; }
  uint32_t Interval() const { return interval_; }
  uint32_t NextAnnounce() const { return nextAnnounce_; }
  // Announces in a row that got no usable answer; the next is sent after RetryDelay.
  uint32_t FailuresInRow() const { return failuresInRow_; }
  // 30 s after the first failure, doubled after each further one, up to the interval.
  uint32_t RetryDelay() const;
  int32_t Running() const { return running_; }
  Quorvane::STL::String CurrentUrl();

 private:
  struct AnnounceJob;
  static int32_t RunAnnounce(void* argument);
  void Announce(int event);
  void HandleReply(int event, int32_t status, const Quorvane::STL::String& body);
  // True when the reply was a usable one.
  bool ReportFailureAndWarning(const AnnounceResult& result, const Quorvane::STL::String& body);
  void Failed(const Quorvane::STL::String& url, const char* what, const Quorvane::STL::String& detail = {});
  // Polls every 100 ms while an announce runs, up to the time; then cancels and waits for it.
  void WaitForAnnounce(uint32_t milliseconds);

  PeerSession& session_;
  uint8_t infoHash_[20];
  PeerConnectionManager* manager_ = nullptr;
  Quorvane::STL::Vector<Quorvane::STL::String> announceList_;
  Quorvane::Thread::Mutex urlLock_;  // guards currentUrl_ between the session thread and announces; a leaf
  Quorvane::STL::String currentUrl_;
  Quorvane::Thread::Mutex mutex_;  // held by a running announce for its whole run; outside the process-wide one
  std::atomic<bool> cancel_{false};
  std::atomic<bool> responding_{true};
  uint32_t lastAnnounce_ = 0;
  uint32_t nextAnnounce_ = 0;
  uint32_t interval_ = 60000;
  std::atomic<int32_t> running_{0};
  std::atomic<int32_t> currentEvent_{0};
  std::atomic<bool> startedSent_{false};
  std::atomic<uint32_t> failuresInRow_{0};
};

}  // namespace Downloader
