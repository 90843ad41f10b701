/*
 * Holds the state shared by the whole installer process and the ways to cancel, reset and report
 * on a run. Atomic flags carry cancel and commit state between threads, while a mutex guards the
 * cached logging preference and the release notes path. Progress and status text go to the
 * launcher only while its link is connected. Reset returns the shared objects to their starting
 * state between runs, and the free functions at the end write the log, work out the space needed
 * and play sounds.
 */
#include "Application/InstallerEngine.h"

#include "Application/InstallLog.h"
#include "Application/InstallerSound.h"
#include "ConflictManager/ConflictManager.h"
#include "PatchTranslation/PatchTranslator.h"
#include "Platform/RunLoop/RunLoop.h"
#include "ScriptModel/Conditions.h"
#include "ScriptModel/InstallerJobController.h"
#include "ScriptModel/InstallerUI.h"
#include "ScriptModel/ProgressStack.h"
#include "ScriptModel/SymbolTables.h"
#include "ScriptModel/TextUtilities.h"
#include "Shared/ZRegCompat/ZRegCompat.h"

using Text = Quorvane::STL::String;
using Quorvane::Thread::ScopedLock;

namespace {

std::atomic<InstallerEngine::WindowToggle> gWindowToggle{nullptr};

// The process-wide objects exist before the application's entry point, built after the core's
// module registrations and in this order; at exit they go in the reverse order, so the engine
// goes first: its launcher link's read thread, the one thread that calls in on its own, has
// stopped before anything the engine reaches is destroyed.
struct ProcessObjects {
  ProcessObjects() {
    GetConditions();
    GetConflictManager();
    GetInstallerLocalization();
    GetPageLocalization();
    GetPageVisuals();
    GetInstallerProductData();
    GetInstallerProductDefs();
    GetSymbols();
    GetProgressStack();
    GetInstallerState();
    GetInstallLog();
    GetInstallerEngine();
  }
};
const ProcessObjects gProcessObjects;

}  // namespace

InstallerEngine::InstallerEngine() {
  Quorvane::Thread::EventCreate(&RunEnded);
  Quorvane::Thread::EventCreate(&ResetDone);
}

InstallerEngine::~InstallerEngine() {
  Quorvane::Thread::EventClose(&RunEnded);
  Quorvane::Thread::EventClose(&ResetDone);
  // Disconnects and stops the link's read thread, the one thread that calls into the engine on
  // its own, before the operations go.
  launcherLink_.reset();
  OperationList.Clear();
}

bool InstallerEngine::ConnectLauncher(bool connect, uint16_t port, bool toolsPatch,
                                      const CommChannel::ChannelSettings& settings) {
  // Stored even when no connection is wanted, a case that counts as success.
  ToolsPatch.store(toolsPatch);
  if (!connect) return true;
  // Start-up connects at most once per process; a second pass finds the link made.
  if (launcherLink_ != nullptr) return LauncherLinkConnected.load();
  launcherLink_ = std::make_unique<LauncherLink>(port, settings);
  // After a failed attempt the link object stays, so a later call reports the stored flag, still
  // false, and does not try again.
  if (!launcherLink_->Connect(LauncherLink::kInstallerIdentifier, this)) return false;
  LauncherLinkConnected.store(true);
  return true;
}

// Null until a connection has succeeded, which turns the send methods into no-ops.
LauncherLink* InstallerEngine::ConnectedLauncherLink() {
  return LauncherLinkConnected.load() ? launcherLink_.get() : nullptr;
}

void InstallerEngine::SendProgress(int32_t value, int32_t total) {
  if (LauncherLink* link = ConnectedLauncherLink()) link->SendProgress(value, total);
}

void InstallerEngine::SendStatusText(const char* text) {
  if (LauncherLink* link = ConnectedLauncherLink()) link->SendStatus(text, LauncherLink::kStatusLine, false, Action());
}

// CancelAsked is stored before StopRun raises CancelRequested, so a thread that reads
// CancelRequested as true with acquire order, after this call, also sees CancelAsked. StopRun by
// itself raises only CancelRequested, which keeps a plain stop distinct from a cancel that was
// asked for.
void InstallerEngine::RequestCancel() {
  if (Committing.load(std::memory_order_acquire)) return;
  CancelAsked.store(true, std::memory_order_release);
  StopRun();
}

void InstallerEngine::StopRun() {
  if (Committing.load(std::memory_order_acquire)) return;
  InstallerUI::DisableStop();
  CancelRequested.store(true, std::memory_order_release);
}

void InstallerEngine::CancelFromLauncher() {
  // Tested before the link is touched, so during a commit the link is not marked disconnected
  // either.
  if (Committing.load(std::memory_order_acquire)) return;
  if (launcherLink_ != nullptr) launcherLink_->MarkDisconnected();
  CancelAsked.store(true, std::memory_order_release);
  StopRun();
}

void InstallerEngine::SetWindowToggle(WindowToggle toggle) { gWindowToggle.store(toggle); }

void InstallerEngine::ToggleWindow() {
  Platform::PerformOnMainThread(
      [] {
        // Read when the task runs, not when it is queued, so a toggle replaced or cleared in
        // between is respected.
        if (WindowToggle toggle = gWindowToggle.load()) toggle();
      },
      false);
}

// Reads comma-separated names up to the first empty field: "a,b" sets two conditions and ends at
// the third field. Null acts as empty text and sets none.
void InstallerEngine::AddRunConditions(const char* text) {
  Conditions& conditions = GetConditions();
  for (int i = 0;; ++i) {
    const Text field = GetDelimitedField(text != nullptr ? text : "", ',', i);
    if (field.empty()) break;
    conditions.SetRunCondition(field.c_str(), true);
  }
}

// The launcher link, the logging preference and the release notes path are left alone, so they
// carry over to the next run.
void InstallerEngine::Reset() {
  GetConditions().ClearRunConditions();
  GetProgressStack().Reset();
  GetConflictManager().Clear();
  GetInstallerState().Reset();
  GetInstallLog().Clear();
  OperationList.Clear();
  CancelRequested.store(false);
  CancelAsked.store(false);
  ErrorSheetShown.store(false);
  Succeeded.store(false);
  InstallThreadStarted.store(false);
}

int32_t InstallerEngine::GetLoggingPreference() {
  ScopedLock lock(mutex_);
  // -1 means not read yet. The first call stores the answer, or 0 when the value can't be loaded,
  // and later calls don't look it up again.
  if (loggingPreference_ == -1) {
    int32_t value = 0;
    loggingPreference_ = ZRegLoadNumber("Quorvane Downloader", "Logging", 1, &value) ? value : 0;
  }
  return loggingPreference_;
}

Text InstallerEngine::GetReleaseNotesPath() const {
  ScopedLock lock(mutex_);
  return releaseNotesPath_;
}

void InstallerEngine::SetReleaseNotesPath(const Text& path) {
  ScopedLock lock(mutex_);
  releaseNotesPath_ = path;
}

InstallerEngine& GetInstallerEngine() {
  static InstallerEngine engine;
  return engine;
}

// A product's own RequiredSpace replaces the total computed from the operation list.
uint64_t GetRequiredSpace(const InstallerEngine& engine) {
  InstallerProductData& productData = GetInstallerProductData();
  if (!productData.IsDefined("RequiredSpace")) return engine.OperationList.GetTotalDiskBytes();
  // The digits are not checked: a product's value is taken as its maker wrote it.
  const Text value = productData.ExpandSymbols("{RequiredSpace}");
  uint64_t bytes = 0;
  // Builds the number digit by digit: "120" gives 1, then 12, then 120. An empty value gives 0.
  for (char c : value) bytes = bytes * 10 + static_cast<uint64_t>(static_cast<int64_t>(c) - '0');
  return bytes;
}

bool AnyError(const InstallerStatusList& list) {
  for (const InstallerStatus& status : list) {
    if (status.IsError()) return true;
  }
  return false;
}

// Clearing after the write means a second call finds nothing to write. When there is no file name
// the entries are kept.
void WriteInstallLog(const InstallerEngine&) {
  InstallLog& log = GetInstallLog();
  if (log.IsEmpty()) return;
  const Text path = InstallLog::GetFileName();
  if (path.empty()) return;
  log.Write(path.c_str(), BuildPatchLogTitle().c_str());
  log.Clear();
}

void PlaySoundOnMainThread(const SoundRequest& sound) {
  // The request is captured by value because the caller's object may be gone by the time the main
  // thread plays it.
  Platform::PerformOnMainThread([sound] { InstallerSound::Play(sound.path.c_str(), sound.flag, sound.volume); }, false);
}

void PlayFailureSound() { PlaySoundOnMainThread(SoundRequest{"Audio\\InstallFailed.wav", 1, 40}); }
