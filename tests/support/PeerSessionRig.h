// A download session for the peer-side tests: the engine's peer connection manager, download
// coordinator, choker, tracker client and HTTP piece download over a real piece store, driven by
// a session thread that ticks every 10 ms as the engine's own session does (pump the connections,
// rechoke every 10 s, dial the queued addresses, step the HTTP download, apply what announces
// brought). The test's thread runs the main run loop, where the HTTP transfers run.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Downloader/DownloadCoordinator.h"
#include "Downloader/PeerConnectionManager.h"
#include "Downloader/PeerSession.h"
#include "Downloader/PieceHelper.h"
#include "Downloader/PieceSelector.h"
#include "Downloader/RateMeter.h"
#include "Downloader/ResponseInfo.h"
#include "Downloader/SessionStorage.h"
#include "Downloader/StorageWrapper.h"
#include "Downloader/TrackerClient.h"
#include "Downloader/UnchokeScheduler.h"
#include "support/EngineLogFolder.h"

namespace QuorvaneTest {

class PeerSessionRig;

struct PeerSessionOptions {
  std::string torrent;  // the metainfo file
  std::string folder;   // the files go (or are) under folder/<name>
  uint16_t port = 0;    // 0: a free loopback port
  bool listenAtStart = false;  // with a port given: it listens from Start() on, its data checked by then
  int32_t maxUploads = 20;
  int32_t minUploads = 4;
  uint32_t maxAllowIn = 55;
  uint32_t maxSimultaneous = 1;
  int probeState = 0;
  uint32_t rechokeMilliseconds = 10000;
  int32_t requestBacklog = 0;  // non-zero replaces the parameters' (5; the fast profile's is 10)
  int32_t maxRequests = 0;     // non-zero replaces the parameters' cap over all peers (200)
  int32_t snubTime = 0;        // non-zero replaces the parameters' seconds without a block (30)
  uint32_t uploadCap = 0;  // bytes per second, 0 none
  bool useTracker = false;  // announce to the metainfo's tracker
  std::vector<std::string> trackers;  // replace the metainfo's tracker
  bool http = false;        // fetch pieces from the metainfo's servers
  uint32_t httpThreshold = 0x7FFFFFFF;
  std::vector<std::string> servers;  // replace the metainfo's servers
  int usePieces = -1;                // 0 or 1 replaces the metainfo's choice
  uint64_t chunkLength = 0;          // non-zero replaces the metainfo's
  uint32_t httpTimeoutMs = 60000;    // an HTTP request with no bytes moving this long fails
  // When set, the session's download rate as the HTTP download and the peers see it, asked on
  // the session thread; else the rate measured.
  std::function<uint32_t(PeerSessionRig&)> downloadRate;
  uint8_t peerId[20] = {'-', 'Q', 'V', '0', '0', '0', '1', '-', 's', 'w', 'a', 'r', 'm', 't', 'e', 's', 't', '0', '0', '0'};
};

class PeerSessionRig : public Downloader::PeerSession {
 public:
  explicit PeerSessionRig(const PeerSessionOptions& options);
  ~PeerSessionRig() override;
  PeerSessionRig(const PeerSessionRig&) = delete;
  PeerSessionRig& operator=(const PeerSessionRig&) = delete;

  // Empty when the session is set up and listening; else why not.
  const std::string& Error() const { return error_; }
  uint16_t Port() const { return port_; }
  void Start();
  void Stop();
  void Dial(const std::string& host, uint16_t port);
  // Runs the main run loop until done or the time is up.
  bool WaitFor(const std::function<bool()>& done, std::chrono::seconds limit);
  bool Done();
  std::vector<std::string> FilePaths() const;
  std::vector<Downloader::ConnectionInfo> Rows();
  std::vector<std::string> ApplicationLines();
  std::vector<std::string> PeerLogLines();
  bool HasAlert(int alert);
  uint64_t HttpBytes();
  Downloader::PieceHelper* HttpHelper() { return helper_.get(); }
  // The pieces whose HTTP copy failed its check.
  std::vector<uint32_t> HttpMarkedPieces();
  bool ErrorRaised() const { return errorRaised_; }

  Downloader::PeerConnectionManager& Manager() { return *manager_; }
  Downloader::TrackerClient* Tracker() { return tracker_.get(); }
  Downloader::DownloadParams& MutableParams() { return params_; }
  const Downloader::ResponseInfo& Info() const { return info_; }
  // Runs fn on the session thread between two ticks, and waits for it.
  void OnSessionThread(const std::function<void()>& fn);

  // PeerSession
  const Downloader::DownloadParams& Params() const override { return params_; }
  Downloader::SessionStorage& Storage() override { return *storage_; }
  Downloader::LogWriter& PeerLog() override { return peerLog_; }
  void LogToApplication(const char* text) override;
  bool IsFiltered(uint32_t) override { return false; }
  bool IsStopping() const override { return stopping_; }
  int SpeedMode() const override { return 0; }
  bool IsComplete() const override { return complete_; }
  int ProbeState() const override { return options_.probeState; }
  uint32_t DownloadRate() override;
  bool IsLocalPeer(const Quorvane::STL::String&) override { return false; }
  bool LocalPeersChanged() const override { return false; }
  void OnPeerInterested() override {}
  void OnIncomingSeen() override {}
  void WakeSession() override;
  size_t PeerQueueSize() override;
  bool IsPeerToPeerOn() const override { return true; }
  void AppendPeers(const Quorvane::STL::Vector<Downloader::PeerAddress>& peers) override;
  void AddAlert(int alert) override;
  void RemoveAlert(int alert) override;
  void RequestExit() override { exitRequested_ = true; }
  void RenewPeerId() override;
  void SetPublicAddress(const Quorvane::STL::String& address) override;
  void CountTrackerFailure() override { ++trackerFailures_; }
  void GetAnnounceFigures(AnnounceFigures* out) override;
  void RecordAnnounceTimes(uint32_t connect, uint32_t response) override;
  void GetAnnounceTimes(uint64_t out[5]) override;
  void ApplyDirectServers(const Quorvane::STL::Vector<Downloader::ServerEntry>& servers, int32_t threshold) override;
  void RecordHttpRate(uint64_t) override {}

  std::atomic<bool> exitRequested_{false};
  std::atomic<int> trackerFailures_{0};

 private:
  void Tick();
  void Run();

  PeerSessionOptions options_;
  std::string error_;
  Downloader::DownloadParams params_;
  Downloader::ResponseInfo info_;
  uint8_t infoHash_[20] = {};
  Downloader::StorageWrapper store_;
  std::unique_ptr<Downloader::SessionStorage> storage_;
  std::unique_ptr<Downloader::PieceSelector> selector_;
  Downloader::RateMeter uploadMeter_{20, 5}, downloadMeter_{20, 1}, secondDownloadMeter_{20, 1},
      localDownloadMeter_{20, 1}, localUploadMeter_{20, 1}, fastUploadMeter_{20, 1}, fastDownloadMeter_{20, 1};
  std::mutex meterLock_;  // guards downloadMeter_ reads from other threads
  std::unique_ptr<Downloader::DownloadCoordinator> coordinator_;
  std::unique_ptr<Downloader::UnchokeScheduler> scheduler_;
  std::unique_ptr<Downloader::PeerConnectionManager> manager_;
  std::unique_ptr<Downloader::PieceHelper> helper_;
  std::unique_ptr<Downloader::TrackerClient> tracker_;
  Downloader::LogWriter peerLog_;
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> complete_{false};
  std::atomic<bool> errorRaised_{false};
  std::thread thread_;
  std::mutex wakeLock_;  // guards dataArrived_; a leaf, taken under the manager's lock
  std::condition_variable wake_;
  bool dataArrived_ = false;
  std::mutex lock_;  // guards the fields below and the tick (the session's status lock)
  std::deque<std::pair<std::string, uint16_t>> queue_;
  std::vector<std::string> applicationLines_;
  std::set<int> alerts_;
  std::vector<std::function<void()>> calls_;
  bool serversPending_ = false;
  Quorvane::STL::Vector<Downloader::ServerEntry> pendingServers_;
  int32_t pendingThreshold_ = 0;
  std::string publicAddress_;
  uint64_t announceTimes_[5] = {};
  std::vector<Downloader::ConnectionInfo> rows_;
  std::chrono::steady_clock::time_point nextRechoke_, nextAnnounce_;
};

// A session of the download that fetches its pieces by number from the servers.
PeerSessionOptions HttpPieceOptions(const std::string& torrent, const std::string& folder,
                                    const std::vector<std::string>& servers);

// Runs the main run loop (where HTTP transfers run) until done or the time is up.
bool RunMainLoopUntil(const std::function<bool()>& done, std::chrono::seconds limit);

// A loopback port nothing listens on (taken from the system, then freed).
uint16_t FreeLoopbackPort();

}  // namespace QuorvaneTest
