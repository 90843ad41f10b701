// The download session base: one metainfo file, its parsed record, its usage report, its UPnP
// state and, while it runs, the engine object that does the work. Its thread builds the engine,
// sets it up and runs it, builds it anew when a bad piece asks for a fresh check, then sends the
// usage report and reports the result. The application's subclass supplies its side through the
// virtual operations.
#pragma once

#include <atomic>
#include <cstdint>

#include "Downloader/DownloadParams.h"
#include "Downloader/IniSettings.h"
#include "Downloader/ResponseInfo.h"
#include "Downloader/UPnPRequest.h"
#include "Quorvane/Sys/Containers.h"
#include "Quorvane/Sys/Event.h"
#include "Quorvane/Sys/Mutex.h"

namespace Quorvane::Thread {
struct ThreadRecord;
}

namespace Downloader {

class BTSession;
class CDownloadManager;
class CReportParameter;
struct DownloadState;

// Where a session's result goes in hidden mode: the launcher channel.
class ResultChannel {
 public:
  virtual ~ResultChannel() = default;
  // Sends the result message; false when it could not be sent.
  virtual bool SendResult(int32_t code, const char* text) = 0;
};

// The application's folder and file choosers, process-wide: (path buffer of 1025 bytes, session)
// -> chosen.
using ChoosePathFunction = bool (*)(char* path, void* user);
void SetChooseFolderFunction(ChoosePathFunction function);
void SetChooseFileFunction(ChoosePathFunction function);

class CDownloadSession : public UPnPSessionLink {
 public:
  explicit CDownloadSession(CDownloadManager* manager);
  // The engine is shut down and deleted by its owner beforehand (DeleteEngine).
  virtual ~CDownloadSession();
  CDownloadSession(const CDownloadSession&) = delete;
  CDownloadSession& operator=(const CDownloadSession&) = delete;

  virtual bool LoadResponseFile(const char* path);
  virtual void OnProgress(const DownloadState& /*state*/) {}
  void OnLog(const char* /*text*/) override {}
  virtual bool PrepareForStart() { return true; }
  virtual void OnRestart() {}
  virtual void OnComplete();
  virtual void ReportResult();
  virtual void OnThreadResult(int32_t /*result*/) {}
  virtual int GetSpeedMode() { return 0; }

  // The direct-download option's servers replace the metainfo's; then PrepareForStart.
  bool Prepare(const DownloadParams& params);
  void SetIndex(int32_t index, bool prefixOn, bool multiSession);
  // Null points a switch back at the session's own byte.
  void SetSharedFlags(std::atomic<uint8_t>* httpSwitch, std::atomic<uint8_t>* p2pSwitch);
  // The peer-to-peer switch the engine reads: the session's own or the shared one.
  std::atomic<uint8_t>& PeerToPeerSwitch() { return *p2pSwitchRef_; }
  void DeleteEngine();
  void ShutdownEngine();
  void RequestSpeedMode(int mode);
  void SignalWake();
  void SetRestarting(bool restarting);
  bool IsRestarting();
  // The engine exists and every wanted piece is present.
  bool EngineDone();

  // The session thread's entry, started by the manager with the session as argument.
  static int32_t ThreadEntry(void* session);

  // Asks the engine and the UPnP thread to stop; the manager signals the wake-up event after.
  void RequestStop();
  bool IsRunning() const { return running_.load(); }
  // The connection loop's turn: the engine dials its next queued peer unless the manager stops,
  // the engine is being rebuilt or not ready yet, or connectingLimit connections are still being
  // set up in the whole process.
  void RequestMorePeers(uint32_t connectingLimit, const std::atomic<bool>& stopping);

  // The session's lock: the engine pointer and the restarting flag as the connection loop sees
  // them. Below the manager's sessions lock, above the engine's peer-queue lock.
  Quorvane::Thread::Mutex& Lock() { return lock_; }
  BTSession* Engine() const { return engine_; }

  const ResponseInfo& Response() const { return response_; }
  ResponseInfo& Response() { return response_; }
  CReportParameter& Report() { return *report_; }
  IniSettingsMap& Settings() { return settings_; }
  CDownloadManager* Manager() const { return manager_; }
  int32_t Index() const { return index_; }
  const Quorvane::STL::String& LogPrefix() const { return logPrefix_; }
  bool PrefixOn() const { return prefixOn_; }
  bool MultiSession() const { return multiSession_; }
  int32_t ResultActivity() const { return resultActivity_.load(); }
  int64_t ResultError() const { return resultError_.load(); }
  bool ResultReported() const { return resultReported_.load(); }
  void SetLauncherLink(ResultChannel* link) { launcherLink_ = link; }
  void SetDownloadMode(int mode) { downloadMode_ = mode; }
  void SetExtraArgument(const char* text) { extraArgument_ = text ? text : ""; }

  // The manager keeps the thread's record to join it at the teardown.
  void SetThreadRecord(Quorvane::Thread::ThreadRecord* record) { thread_ = record; }
  Quorvane::Thread::ThreadRecord* TakeThreadRecord();

 private:
  int32_t ThreadBody();

  // Engine callbacks; user is the session.
  static void EngineProgress(const DownloadState& state, void* user);
  static void EngineLog(const char* text, void* user);
  static bool EnginePortReady(int32_t port, int32_t phase, void* user);
  static void EngineUPnP(const char* address, int32_t port, void* user);

  ResponseInfo response_;
  DownloadParams& params_;
  IniSettingsMap settings_;  // keys with their section, as "[Downloader]maxUploads"
  ResultChannel* launcherLink_ = nullptr;
  BTSession* engine_ = nullptr;  // written by the session thread under lock_
  CReportParameter* report_;
  // The engine's stop flag; RequestStop sets it together with the UPnP link's.
  std::atomic<uint8_t> engineStop_{0};
  // The connecting count of the engine's last published state.
  std::atomic<uint32_t> connecting_{0};
  std::atomic<bool> resultReported_{false};
  std::atomic<uint8_t> httpSwitch_{1};
  std::atomic<uint8_t> p2pSwitch_{1};
  std::atomic<uint8_t>* httpSwitchRef_;
  std::atomic<uint8_t>* p2pSwitchRef_;
  int downloadMode_ = 0;
  CDownloadManager* manager_;
  int32_t index_ = -1;
  Quorvane::STL::String logPrefix_;
  std::atomic<int32_t> resultActivity_{0};
  std::atomic<int64_t> resultError_{0};
  Quorvane::Thread::Event wakeEvent_;
  std::atomic<bool> running_{false};
  bool restarting_ = false;       // under lock_
  Quorvane::Thread::Mutex lock_;  // below the manager's sessions lock
  std::atomic<bool> completionReported_{false};
  bool prefixOn_ = true;
  bool multiSession_ = true;
  Quorvane::STL::String extraArgument_;
  Quorvane::Thread::ThreadRecord* thread_ = nullptr;      // the manager's
};

// Which of two metainfo files fits the game data installed in folder (the application's choice at
// start-up): 0, 1 or 2 by mode.
int DetectInstalledGameData(int mode, const char* folder);

}  // namespace Downloader
