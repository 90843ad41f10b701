// The engine object of one download run. The session thread builds it, calls Init to set every
// part up (save folder, folder claim, peer id, storage check, picker, meters, HTTP piece
// download, download side, connection manager, tracker client, listening socket, local
// discovery), then Run, which ticks until the download is stopped, fails or is told to end, then
// Shutdown. It owns every part of the download and the status record the interface shows. Other
// threads reach it only through the locked entry points: the connection loop (RequestMorePeers),
// the network thread and the HTTP piece download (the PeerSession calls, Storage()), the
// tracker's announce threads (QueuePeer, AppendPeers) and the launcher handler
// (SetPieceThresholds, RequestSpeedMode).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "Downloader/DownloadParams.h"
#include "Downloader/DownloadState.h"
#include "Downloader/EngineLog.h"
#include "Downloader/IniSettings.h"
#include "Downloader/PeerSession.h"
#include "Downloader/ReportParameter.h"
#include "Downloader/ResponseInfo.h"
#include "Downloader/SpeedProfiles.h"
#include "Quorvane/Sys/Containers.h"
#include "Quorvane/Sys/Mutex.h"

namespace Downloader {

class DownloadCoordinator;
class LocalDiscovery;
class PeerConnectionManager;
class PieceHelper;
class PieceSelector;
class RateMeter;
class SessionStorage;
class StorageWrapper;
class TimeLeftEstimator;
class TrackerClient;
class UnchokeScheduler;
class UploadEstimator;
struct FolderClaim;

// Callbacks into the owning session; user is handed back to each.
using ProgressHook = void (*)(const DownloadState& state, void* user);
using LogHook = void (*)(const char* text, void* user);
// A path buffer of 1025 bytes holding a proposal; true with the chosen path in it, false refused.
using ChoosePathHook = bool (*)(char* path, void* user);
// Before (phase 0) and after (phase 1) listening.
using PortReadyHook = bool (*)(int32_t port, int32_t phase, void* user);
// Starts the UPnP mapping of (local address, port); ("", -1) stops it.
using UpnpHook = void (*)(const char* localAddress, int32_t port, void* user);

// What Init and Run answer.
enum SessionResult : int32_t {
  kSessionSetUp = 0,
  kSessionFailed = 1,
  kSessionComplete = 2,
  kSessionStopped = 3,
};

// Why a run ended (resultActivity), for the status texts and the launcher.
enum SessionEndActivity : int32_t {
  kEndNone = 0,
  kEndBadSpeedMode = 1,
  kEndNoSpace = 2,      // resultError: missing bytes
  kEndTrackerSetup = 3,
  kEndIoError = 5,      // folder not creatable, missing size unknown, IO error (errno)
  kEndFolderClaimed = 6,
  kEndForbidden = 7,    // resultError 403
  kEndNoSaveFolder = 9,
  kEndWriteError = 10,  // resultError: errno
  kEndNoSource = 12,    // resultError: a piece no server gives and no peer can bring
};

class BTSession final : public PeerSession {
 public:
  BTSession(ProgressHook progress, LogHook log, ChoosePathHook chooseFile, ChoosePathHook chooseFolder,
            int32_t downloadMode, CReportParameter& report, PortReadyHook portReady, UpnpHook upnp, void* user);
  ~BTSession() override;
  BTSession(const BTSession&) = delete;
  BTSession& operator=(const BTSession&) = delete;

  // 0 set up; 1 failed (ResultActivity says why); 3 or 2 when a stop came during the storage
  // check (bytes left or none). The flags are the owning session's and outlive this object.
  int32_t Init(DownloadParams& params, std::atomic<uint8_t>& stopFlag, std::atomic<uint8_t>& httpSwitch,
               std::atomic<uint8_t>& p2pSwitch, const ResponseInfo& response, const IniSettingsMap& settings,
               int32_t speedMode, const char* extra = nullptr);
  // 2 complete, 3 stopped before completion, 1 ended by an error.
  int32_t Run();
  // Publishes a last time, stops UPnP, releases every part and the folder claim.
  void Shutdown();

  // Connection loop: dial the front of the peer queue while the connection manager has room.
  void RequestMorePeers();
  // Tracker client and local discovery.
  void QueuePeer(const char* address, int32_t port, bool atFront);
  // The tracker client has been set up and listening was tried.
  bool IsReady();

  void SetLogPrefix(const char* prefix);
  void SetMultiSession(bool on) { multiSession_ = on; }
  // Set before Init when the run restarts after local data failed its check: the data check then
  // hashes every piece the files hold, whatever checkhashes says.
  void SetCheckEveryPiece(bool on) { checkEveryPiece_ = on; }

  // Speed modes: Request from any thread; Select on the session thread before every tick.
  bool RequestSpeedMode(int32_t mode);
  void SelectSpeedProfile();
  // The launcher's two piece thresholds.
  void SetPieceThresholds(int32_t first, int32_t second);
  // Hands the status record to the progress hook. Called without the status lock: the hook may
  // take the manager's sessions lock, which comes before it (a reader holds that lock around
  // CopyState). Only the session's own thread writes the record, so the hook may read it as is.
  void PublishState();

  // A copy of the record, taken under the status lock.
  DownloadState CopyState();
  AlertList Alerts();
  bool HasAlert(int alert);
  int32_t ResultActivity() const { return resultActivity_; }
  int64_t ResultError() const { return resultError_; }
  bool IsIoErrorRaised() const;
  bool IsWriteErrorRaised() const;
  bool IsVerificationErrorRaised() const;
  bool IsStopFlagSet() const { return stopFlag_ != nullptr && stopFlag_->load() != 0; }
  const uint8_t* InfoHash() const { return infoHash_; }
  uint32_t InfoHashKey() const { return infoHashKey_; }
  uint32_t UploadRate();
  int32_t CurrentMode() const { return currentMode_.load(); }
  int32_t RequestedMode() const { return modes_.Requested(); }
  bool IsNoSeeds() const { return params_ != nullptr && params_->noSeeds; }
  // The tracker client sent its started announce in this run.
  bool StartedAnnounceSent();
  uint16_t ListenPort() const { return listenPort_.load(); }
  const Quorvane::STL::String& SavePath() const { return savePath_; }

  // Local discovery: a service of the download's type came or went.
  void OnLocalPeer(const char* serviceName, const char* host, int32_t port, bool added);

  // The save folder the application fixed for every download (empty: none); ChoosePath takes it
  // before asking.
  static void SetFixedFolder(const char* folder);
  // The session that receives the launcher's piece thresholds: the first set up, until it goes.
  static BTSession* ThresholdReceiver();

  // PeerSession
  const DownloadParams& Params() const override { return *params_; }
  SessionStorage& Storage() override { return *storage_; }
  LogWriter& PeerLog() override { return peerLog_; }
  void LogToApplication(const char* text) override;
  bool IsFiltered(uint32_t address) override;
  bool IsStopping() const override { return IsStopFlagSet() || exitRequested_.load(); }
  int SpeedMode() const override { return currentMode_.load(); }
  bool IsComplete() const override { return complete_.load(); }
  int ProbeState() const override { return probeState_.load(); }
  uint32_t DownloadRate() override;
  bool IsLocalPeer(const Quorvane::STL::String& peerId) override;
  bool LocalPeersChanged() const override { return localPeersChanged_; }
  void OnPeerInterested() override;
  void OnIncomingSeen() override {}
  size_t PeerQueueSize() override;
  void WakeSession() override;
  bool IsPeerToPeerOn() const override;
  void AppendPeers(const Quorvane::STL::Vector<PeerAddress>& peers) override;
  void AddAlert(int alert) override;
  void RemoveAlert(int alert) override;
  void RequestExit() override { exitRequested_ = true; }
  void RenewPeerId() override;
  void SetPublicAddress(const Quorvane::STL::String& address) override;
  void CountTrackerFailure() override;
  void SetTrackerProblem(const Quorvane::STL::String& text) override;
  void GetAnnounceFigures(AnnounceFigures* out) override;
  void RecordAnnounceTimes(uint32_t connect, uint32_t response) override;
  void GetAnnounceTimes(uint64_t out[5]) override;
  void ApplyDirectServers(const Quorvane::STL::Vector<ServerEntry>& servers, int32_t threshold) override;
  void RecordHttpRate(uint64_t bitsPerSecond) override;

  // The peer filter's house blocks: {base (host order), size exponent}, ending at a zero base.
  struct HouseBlock {
    uint32_t base;
    uint32_t exponent;
  };
  static void SetHouseBlocks(const HouseBlock* blocks, size_t count);

 private:
  struct Parts;
  struct QueuedPeer {
    Quorvane::STL::String address;
    int32_t port;
    Quorvane::STL::String peerId;
  };

  int32_t Fail(int32_t activity);
  bool ChoosePath();
  void SetFilePaths(Quorvane::STL::Vector<TorrentFileEntry>& files);
  bool RegisterLocalPeer();
  void Browse();
  void Tick(uint32_t now);
  void StatusUpdate(uint32_t now);
  void AdaptThreshold(uint32_t now);
  void ApplyPendingServers();
  void UpdateGroups();
  void OnDownloadComplete();
  void HandleIoError(int32_t activity, const char* text);
  // Every server failed a missing piece and no peer can come: the run cannot complete.
  bool NoSourceLeft();
  bool DiscoveryEnabled() const;
  void ProcessDiscovery();
  void ShutdownDiscovery();
  Quorvane::STL::String RegistryKey() const;
  // The connection manager's lock once it exists: the network thread books into the meters under it.
  Quorvane::Thread::Mutex& MeterLock();
  bool OnPieceChecked(uint32_t piece);
  bool OnBytesChecked(uint64_t count);
  void TakeNewPieces();
  void RenewPeerIdIfAsked();
  void WaitForWork(uint32_t milliseconds);
  Quorvane::STL::String Prefixed(const char* text) const;

  DownloadState state_;
  AlertList alerts_;
  ProgressHook progress_;
  LogHook log_;
  ChoosePathHook chooseFile_;
  ChoosePathHook chooseFolder_;
  void* user_;
  std::atomic<bool> complete_{false};
  std::atomic<bool> exitRequested_{false};
  bool trackerless_ = false;  // no tracker to announce to: peers come only by dialling us or nearby
  int32_t runResult_ = kSessionStopped;
  std::atomic<uint8_t>* stopFlag_ = nullptr;
  std::atomic<uint8_t>* httpSwitch_ = nullptr;
  std::atomic<uint8_t>* p2pSwitch_ = nullptr;
  uint64_t totalSize_ = 0;
  uint8_t peerId_[20] = {};
  Quorvane::STL::String peerIdText_;
  Quorvane::STL::String trackerKey_;
  Quorvane::STL::String localAddressText_;
  uint8_t infoHash_[20] = {};
  uint32_t infoHashKey_ = 0;
  LogWriter peerLog_;
  int32_t resultActivity_ = kEndNone;
  int64_t resultError_ = 0;
  DownloadParams* params_ = nullptr;
  std::unique_ptr<Parts> parts_;  // store, picker, meters, peers, HTTP, tracker, discovery
  SessionStorage* storage_ = nullptr;
  Quorvane::STL::Deque<QueuedPeer> peerQueue_;
  // Its length, read without the lock: the connections ask for it under the manager's lock,
  // which nests inside the peer-queue lock.
  std::atomic<size_t> peerQueueLength_{0};
  // Outgoing plus incoming connections as of the last status update, for the connection loop.
  std::atomic<uint32_t> connectedPeers_{0};
  // The speed mode in effect, for the network thread.
  std::atomic<int32_t> currentMode_{0};
  std::atomic<int32_t> probeState_{2};
  std::atomic<bool> peerInterestSeen_{false};
  uint32_t nextAnnounceCheck_ = 0;
  uint32_t nextStatusUpdate_ = 0;
  bool firewallChecked_ = false;
  Quorvane::Thread::Mutex peerQueueLock_;  // guards peerQueue_ and ready_; inside the session's lock
  int32_t directDownloadThreshold_ = 500000;
  FolderClaim* folderClaim_ = nullptr;
  int32_t downloadMode_;
  SpeedModeSwitch modes_;
  const IniSettingsMap* settings_ = nullptr;
  std::atomic<bool> localPeersChanged_{false};
  Quorvane::STL::Map<Quorvane::STL::String, uint8_t> localPeers_;
  PortReadyHook portReady_;
  UpnpHook upnp_;
  Quorvane::STL::String launchTargetPath_;
  Quorvane::STL::String logPrefix_;
  bool ready_ = false;
  CReportParameter& report_;
  Quorvane::Thread::Mutex statusLock_;  // held around each tick and by CopyState
  bool multiSession_ = false;
  bool checkEveryPiece_ = false;
  bool publishDue_ = false;  // a status update inside the tick: published once the tick is over
  uint32_t pauseLength_ = 0;
  uint32_t pauseStart_ = 0;
  uint64_t pieceLength_ = 0;
  HttpRateHistory httpHistory_;
  mutable Quorvane::Thread::Mutex sideLock_;  // a leaf: alerts, public address, announce figures, HTTP rates
  Quorvane::STL::String savePath_;
  ResponseInfo response_;
  std::atomic<uint16_t> listenPort_{0};
  uint64_t announceTimes_[5] = {};
  bool serversPending_ = false;
  Quorvane::STL::Vector<ServerEntry> pendingServers_;
  int32_t pendingThreshold_ = 0;
  bool renewPeerId_ = false;  // the tracker asked for a new peer id and key
  Quorvane::STL::String peerIdSeed_;
  bool timerBaseReset_ = false;  // the upload probe saw a peer's interest
  Quorvane::Thread::Mutex meterLock_;  // before the connection manager exists
  Quorvane::STL::String publicAddress_;
  Quorvane::STL::String trackerProblem_;  // under sideLock_
  std::atomic<int32_t> trackerFailures_{0};
  AnnounceFigures announce_;  // the figures of the last status update, for announce threads
  bool shutDown_ = false;
  bool initStarted_ = false;
  bool httpEnabled_ = false;
  bool completedAnnounced_ = false;
  int32_t pendingThresholds_[2] = {};
  bool thresholdsPending_ = false;
  std::mutex wakeLock_;  // a leaf: the run loop's sleep between rounds
  std::condition_variable wake_;
  bool woken_ = false;
};

// Splits a local service name "QVDN<decimal key>-<hex peer id>"; false for any other shape.
bool ParseLocalServiceName(const char* name, uint32_t* key, Quorvane::STL::String* peerId);

}  // namespace Downloader
