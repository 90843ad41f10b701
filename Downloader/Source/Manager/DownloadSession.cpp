/*
 * Drives one download from its response file to its result. The session's thread waits for a wake,
 * builds a BTSession engine, runs it, and builds a new one when a bad piece calls for a rescan;
 * the last engine is kept until the session is torn down. Engine callbacks are static functions
 * that find the session through their user pointer. Other threads reach the engine under lock_,
 * which also covers the restart flag, while stop requests and results travel through atomics.
 */
#include "Downloader/DownloadSession.h"

#include <atomic>
#include <cstdio>

#include "Downloader/BTSession.h"
#include "Downloader/DownloadManager.h"
#include "Downloader/DownloadState.h"
#include "Downloader/NetworkConfig.h"
#include "Downloader/ReportParameter.h"
#include "Downloader/StatusTexts.h"
#include "Downloader/TextUtil.h"
#include "Quorvane/Sys/File.h"
#include "Quorvane/Sys/Thread.h"
#include "Quorvane/Sys/Time.h"

namespace Downloader {

using Quorvane::Thread::ScopedLock;

namespace {

// One pair serves every session in the process. They are atomic because they may be set while an
// engine's thread asks for a path.
std::atomic<ChoosePathFunction> gChooseFolder{nullptr};
std::atomic<ChoosePathFunction> gChooseFile{nullptr};

// Answers false when no function has been set.
bool ChooseFolder(char* path, void* user) {
  ChoosePathFunction function = gChooseFolder.load();
  return function && function(path, user);
}

bool ChooseFile(char* path, void* user) {
  ChoosePathFunction function = gChooseFile.load();
  return function && function(path, user);
}

// The launcher's result code of an engine activity.
int32_t LauncherResultCode(int32_t activity) {
  // Activities 1 to 9 become codes 8 to 16, so activity 3 gives 10; activity 10 gives 22 and
  // anything else 255.
  if (activity >= 1 && activity <= 9) return activity + 7;
  if (activity == 10) return 22;
  return 255;
}

}  // namespace

void SetChooseFolderFunction(ChoosePathFunction function) { gChooseFolder.store(function); }
void SetChooseFileFunction(ChoosePathFunction function) { gChooseFile.store(function); }

// The switch pointers begin at the session's own flags, so the engine gets valid ones even if
// SetSharedFlags is never called.
CDownloadSession::CDownloadSession(CDownloadManager* manager)
    : params_(GetDownloadParams()),
      report_(new CReportParameter()),
      httpSwitchRef_(&httpSwitch_),
      p2pSwitchRef_(&p2pSwitch_),
      manager_(manager) {
  Quorvane::Thread::EventCreate(&wakeEvent_);
}

CDownloadSession::~CDownloadSession() {
  // A thread still here was never waited for by a teardown: it ends on its stop flag.
  if (thread_) {
    // The flag must be set before the wake, or a thread still waiting would go on to build an
    // engine while the session is being destroyed.
    RequestStop();
    SignalWake();
    Quorvane::Thread::JoinThread(thread_);
    Quorvane::Thread::ReleaseThread(thread_);
    thread_ = nullptr;
  }
  // An engine still here was left by an owner that skipped the teardown: free it all the same.
  DeleteEngine();
  delete report_;
  Quorvane::Thread::EventClose(&wakeEvent_);
}

bool CDownloadSession::LoadResponseFile(const char* path) { return LoadResponse(path, &response_); }

void CDownloadSession::OnComplete() {
  if (manager_) manager_->CheckAllComplete(index_);
}

// Direct download URLs replace the servers named in the response file rather than adding to them.
// Without such URLs the loaded servers stay.
bool CDownloadSession::Prepare(const DownloadParams& params) {
  if (!params.directDownloadUrl.empty()) {
    response_.servers.clear();
    for (const Quorvane::STL::String& url : ExpandUrlList(params.directDownloadUrl)) {
      ServerEntry entry;
      entry.url = url;
      entry.begin = 0;
      // Every direct server covers the whole download: with 100 pieces the range is 0 to 99.
      entry.end = response_.pieceCount - 1;
      SplitUrl(url, &entry.scheme, &entry.host, &entry.path);
      response_.servers.push_back(entry);
    }
  }
  return PrepareForStart();
}

void CDownloadSession::SetIndex(int32_t index, bool prefixOn, bool multiSession) {
  ScopedLock lock(lock_);
  index_ = index;
  prefixOn_ = prefixOn;
  multiSession_ = multiSession;
  if (prefixOn) {
    char text[32];
    // The log counts from one, so index 0 is shown as "[1] ".
    std::snprintf(text, sizeof text, "[%d] ", index + 1);
    logPrefix_ = text;
    // Reaches an engine that already exists; one built later takes the prefix in ThreadBody.
    if (engine_) engine_->SetLogPrefix(logPrefix_.c_str());
  }
}

// A null pointer falls back to the session's own switch. The flags passed in must outlive the
// session's use of them, since only their addresses are kept.
void CDownloadSession::SetSharedFlags(std::atomic<uint8_t>* httpSwitch, std::atomic<uint8_t>* p2pSwitch) {
  httpSwitchRef_ = httpSwitch ? httpSwitch : &httpSwitch_;
  p2pSwitchRef_ = p2pSwitch ? p2pSwitch : &p2pSwitch_;
}

// The pointer is cleared under the lock and the engine freed outside it, so other threads find no
// engine instead of one being destroyed, and do not wait for its destructor.
void CDownloadSession::DeleteEngine() {
  BTSession* engine;
  {
    ScopedLock lock(lock_);
    engine = engine_;
    engine_ = nullptr;
  }
  delete engine;
}

void CDownloadSession::ShutdownEngine() {
  // Not under lock_: the shutdown publishes a last state, whose hooks may take the manager's
  // sessions lock. Only the teardown calls it, after the connection loop and this session's
  // thread have ended.
  BTSession* engine;
  {
    ScopedLock lock(lock_);
    engine = engine_;
  }
  if (engine) engine->Shutdown();
}

void CDownloadSession::RequestSpeedMode(int mode) {
  ScopedLock lock(lock_);
  // Passes on only a real change. With no engine the request is dropped here; a new engine takes
  // its mode from GetSpeedMode at Init.
  if (engine_ && engine_->RequestedMode() != mode) engine_->RequestSpeedMode(mode);
}

void CDownloadSession::SignalWake() { Quorvane::Thread::EventSignal(&wakeEvent_); }

void CDownloadSession::SetRestarting(bool restarting) {
  ScopedLock lock(lock_);
  restarting_ = restarting;
}

bool CDownloadSession::IsRestarting() {
  ScopedLock lock(lock_);
  return restarting_;
}

bool CDownloadSession::EngineDone() {
  ScopedLock lock(lock_);
  return engine_ && engine_->IsComplete();
}

// Only sets flags: engineStop_ is the one handed to the engine and checked after the wake. A
// thread still waiting also needs SignalWake to notice it.
void CDownloadSession::RequestStop() {
  engineStop_.store(1);
  stopRequested.store(true);
  abortRequested.store(1);
}

void CDownloadSession::RequestMorePeers(uint32_t connectingLimit, const std::atomic<bool>& stopping) {
  // Held through the engine call, so DeleteEngine on the session's thread cannot free the engine
  // in the middle of it.
  ScopedLock lock(lock_);
  if (stopping.load() || restarting_ || !engine_ || !engine_->IsReady()) return;
  if (connecting_.load() >= connectingLimit) return;
  engine_->RequestMorePeers();
}

// Hands the record over: the caller must join and release it, and a second call returns null.
Quorvane::Thread::ThreadRecord* CDownloadSession::TakeThreadRecord() {
  Quorvane::Thread::ThreadRecord* record = thread_;
  thread_ = nullptr;
  return record;
}

// A stop that comes before the wake ends the thread with kSessionComplete, without an engine and
// without calling OnThreadResult.
int32_t CDownloadSession::ThreadEntry(void* argument) {
  auto* session = static_cast<CDownloadSession*>(argument);
  session->running_.store(true);
  session->completionReported_.store(false);
  Quorvane::Thread::EventWait(&session->wakeEvent_);
  int32_t result = kSessionComplete;
  if (!session->engineStop_.load()) {
    result = session->ThreadBody();
    session->OnThreadResult(result);
  }
  // Cleared after the result hook, because the manager's teardown watches this flag before it
  // joins the thread and shuts the engine down.
  session->running_.store(false);
  return result;
}

// Each pass runs one engine. Another pass follows only when rescanIfBadPiece is set, the engine
// raised a verification error and the manager is not stopping.
int32_t CDownloadSession::ThreadBody() {
  int32_t result;
  for (;;) {
    report_->Reset();
    auto* engine = new BTSession(&CDownloadSession::EngineProgress, &CDownloadSession::EngineLog, &ChooseFile,
                                 &ChooseFolder, downloadMode_, *report_, &CDownloadSession::EnginePortReady,
                                 &CDownloadSession::EngineUPnP, this);
    {
      ScopedLock lock(lock_);
      if (prefixOn_) engine->SetLogPrefix(logPrefix_.c_str());
      if (multiSession_) engine->SetMultiSession(true);
      // Published last, so other threads first see the engine with its prefix and multi-session
      // mode already set.
      engine_ = engine;
    }
    // A stop that arrives while the engine is rebuilt must not be lost with the flags.
    if (!(manager_ && manager_->IsStopping())) {
      engineStop_.store(0);
      stopRequested.store(false);
      abortRequested.store(0);
    }
    resultReported_.store(false);
    completionReported_.store(false);
    connecting_.store(0);
    result = engine->Init(params_, engineStop_, *httpSwitchRef_, *p2pSwitchRef_, response_, settings_,
                          GetSpeedMode(), extraArgument_.empty() ? nullptr : extraArgument_.c_str());
    // A nonzero result from Init skips the run and becomes the result of the pass.
    if (result == 0) result = engine->Run();
    if (!(params_.rescanIfBadPiece && engine->IsVerificationErrorRaised())) break;
    if (manager_ && manager_->IsStopping()) break;
    // Keeps RequestMorePeers away from the old engine while it shuts down, which happens without
    // lock_ held.
    SetRestarting(true);
    engine->Shutdown();
    DeleteEngine();
    SetRestarting(false);
    OnRestart();
  }

  // The loop is left before DeleteEngine, so the last engine is still here and can be asked for
  // its results.
  BTSession* engine = engine_;
  // The mapping thread ends before its mapping is taken away.
  RequestUPnP("", -1, this);
  const UPnPDeviceState& device = networkConfig.device;
  if (device.portMapped.load()) {
    report_->upnp = 2;
    report_->device = device.modelName;
  } else {
    report_->upnp = 0;
  }
  if (params_.upnpBy != 0) networkConfig.RemovePortMapping();
  report_->endTime = Quorvane::Time::GetMonotonicSeconds();
  // No report goes out for a run whose started announce was never sent.
  if (engine->StartedAnnounceSent()) report_->Send();
  resultActivity_.store(engine->ResultActivity());
  resultError_.store(engine->ResultError());
  // Only a failure is reported from here. The flag and both result values are stored first, since
  // ReportResult reads those values.
  if (result == kSessionFailed) {
    resultReported_.store(true);
    ReportResult();
  }
  return result;
}

void CDownloadSession::ReportResult() {
  if (launcherLink_) {
    const int32_t activity = resultActivity_.load();
    Quorvane::STL::String text = FormatSessionError(static_cast<uint32_t>(activity),
                                                    static_cast<uint64_t>(resultError_.load()));
    launcherLink_->SendResult(LauncherResultCode(activity), text.c_str());
  }
  // The manager is told even when no launcher is linked.
  if (manager_) manager_->OnSessionFinished(index_);
}

void CDownloadSession::EngineProgress(const DownloadState& state, void* user) {
  auto* session = static_cast<CDownloadSession*>(user);
  if (!session) return;
  session->connecting_.store(state.connectingCount);
  session->OnProgress(state);
  // Progress can go on after completion; the flag limits OnComplete to once per engine, and
  // ThreadBody clears it for the next one.
  if (!session->completionReported_.load() && session->engine_ && session->engine_->IsComplete()) {
    session->completionReported_.store(true);
    session->OnComplete();
  }
}

void CDownloadSession::EngineLog(const char* text, void* user) {
  auto* session = static_cast<CDownloadSession*>(user);
  if (session) session->OnLog(text);
}

bool CDownloadSession::EnginePortReady(int32_t /*port*/, int32_t /*phase*/, void* /*user*/) { return false; }

void CDownloadSession::EngineUPnP(const char* address, int32_t port, void* user) {
  RequestUPnP(address, port, static_cast<CDownloadSession*>(user));
}

// Judges an installation by its files; 0 means the files a mode needs are not there. Mode 2 needs
// the application and one of the misc or common archives, and gives 2 when expansion is there too,
// else 1. Mode 4 needs the application and expansion, and gives 2 with duskhold, else 1. Other
// modes besides 3 answer 1 without looking at the disk.
int DetectInstalledGameData(int mode, const char* folder) {
  using Quorvane::File::Exists;
  using Quorvane::File::IsPlainFile;
  const Quorvane::STL::String base = folder ? folder : "";
  const Quorvane::STL::String application = base + "\\" + "Korrath Realms.app";
  const Quorvane::STL::String misc = base + "\\Data\\misc.VKR";
  const Quorvane::STL::String common = base + "\\Data\\common.VKR";
  const Quorvane::STL::String expansion = base + "\\Data\\expansion.VKR";
  const Quorvane::STL::String duskhold = base + "\\Data\\duskhold.VKR";
  switch (mode) {
    case 2:
      if (!Exists(application.c_str()) || !(IsPlainFile(misc.c_str()) || IsPlainFile(common.c_str()))) return 0;
      return IsPlainFile(expansion.c_str()) ? 2 : 1;
    case 3:
      // The misc archive is tried first, so a folder holding both misc and common gives 1, and 2
      // means common alone.
      if (IsPlainFile(application.c_str()) && IsPlainFile(misc.c_str())) return 1;
      if (IsPlainFile(application.c_str()) && IsPlainFile(common.c_str())) return 2;
      return 0;
    case 4:
      if (!Exists(application.c_str()) || !IsPlainFile(expansion.c_str())) return 0;
      return IsPlainFile(duskhold.c_str()) ? 2 : 1;
    default:
      return 1;
  }
}

}  // namespace Downloader
