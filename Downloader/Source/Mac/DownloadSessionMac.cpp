/*
 * Adapts an engine session to the application. PrepareForStart merges the host's switches, the ini
 * settings, the shared download parameters and the session's own metainfo response. While the
 * session runs, its progress and log lines go to the manager; a failure stops all sessions and may
 * bring up an error on the main thread. The parameters are one shared record, so what one
 * session's preparation writes is seen by the next.
 */
#include "Downloader/IniSettings.h"
#include "Downloader/ReportParameter.h"
#include "Downloader/StringTable.h"
#include "DownloaderApp/DownloadManagerMac.h"
#include "DownloaderApp/DownloaderHost.h"
#include "DownloaderApp/LauncherClient.h"
#include "DownloaderApp/LauncherMessages.h"
#include "Downloader/BTSession.h"
#include "Platform/RunLoop/RunLoop.h"

namespace {

constexpr const char* kProgramTag = "QDNM";
constexpr const char* kBuildText = "1302";
constexpr int32_t kNotEnoughSpace = 2;
constexpr int32_t kQuietFailure = 9;
constexpr int32_t kBackgroundBlockSize = 4096;

bool BackgroundRun(DownloaderHost* host) { return host != nullptr && host->BackgroundRun(); }

}  // namespace

CDownloadSessionMac::CDownloadSessionMac(Downloader::CDownloadManager* manager) : CDownloadSession(manager) {
  // The hook is a static function; logUser carries this session to it, so the session must outlive
  // whatever still logs through the hook.
  networkConfig.logHook = &CDownloadSessionMac::LogFromPortMapping;
  networkConfig.logUser = this;
}

CDownloadSessionMac::~CDownloadSessionMac() = default;

void CDownloadSessionMac::LogFromPortMapping(const char* text, void* session) {
  static_cast<CDownloadSessionMac*>(session)->OnLog(text);
}

void CDownloadSessionMac::OnProgress(const Downloader::DownloadState& state) {
  // Thresholds the launcher sent before this engine was set up: its own thread hands them over,
  // so the engine cannot go meanwhile.
  uint64_t first = 0;
  uint64_t second = 0;
  if (!thresholdsGiven_ && state.activity == Downloader::kActivitySetUp && Engine() != nullptr &&
      LauncherPieceThresholds(&first, &second)) {
    // The casts keep the low 32 bits of each value: 0x100000005 becomes 5.
    Engine()->SetPieceThresholds(static_cast<int32_t>(static_cast<uint32_t>(first)),
                                 static_cast<int32_t>(static_cast<uint32_t>(second)));
    thresholdsGiven_ = true;
  }
  if (Manager() != nullptr) Manager()->PostSessionProgress(&state, this);
}

void CDownloadSessionMac::OnRestart() {
  // After a restart the pieces are handed to the display from zero again, and the thresholds are
  // given once more at the next set-up.
  displayPieceCount = 0;
  thresholdsGiven_ = false;
}

void CDownloadSessionMac::OnLog(const char* text) {
  if (Manager() != nullptr) Manager()->PostSessionLog(text, this);
}

bool CDownloadSessionMac::PrepareForStart() {
  DownloaderHost* host = GetDownloaderHost();
  Downloader::DownloadParams& params = Downloader::GetDownloadParams();
  Downloader::ResponseInfo& response = Response();
  const bool background = BackgroundRun(host);

  if (host != nullptr && host->Launcher() != nullptr) SetLauncherLink(host->Launcher());
  Report().SetProgram(kProgramTag, kBuildText, Downloader::GetUiLocaleText().c_str());
  Report().background = background ? 1 : 0;
  SetDownloadMode(host != nullptr ? host->DownloadMode() : 0);
  for (const auto& entry : Downloader::GetIniSettings()) Settings()[entry.first] = entry.second;

  if (background) params.blockSize = kBackgroundBlockSize;
  if (!response.launchTarget.empty()) params.launchTarget = response.launchTarget;
  // -2 stands for no choice, which leaves the metainfo's value. With any other value the parameter
  // wins: 0 here turns a metainfo value of 1 into 0.
  if (params.autoLaunch != -2) response.autolaunch = params.autoLaunch;
  if (background) {
    // This comes after the merge above so that it overrides a launch target just copied from the
    // metainfo: a background run asks for no path and launches nothing.
    params.choosePath = 0;
    params.launchTarget.clear();
    params.background = true;
    params.autoLaunch = -1;
  } else {
    // The metainfo decides only while choosePath is still -1, and any positive value becomes 1. A
    // given save path then overrides both: -1 with a metainfo value of 3 gives 1, but 0 once
    // savePath is set.
    if (params.choosePath == -1 && response.choosePath >= 0) params.choosePath = response.choosePath != 0 ? 1 : 0;
    if (!params.savePath.empty()) params.choosePath = 0;
  }
  std::atomic<uint8_t>* http = host != nullptr ? host->HttpDownloadSwitch() : nullptr;
  std::atomic<uint8_t>* p2p = host != nullptr ? host->PeerToPeerSwitch() : nullptr;
  std::atomic<uint8_t>* allowed = host != nullptr ? host->PeerToPeerAllowed() : nullptr;
  if (params.noP2P && p2p != nullptr) p2p->store(0);
  // Unlike noP2P, which only clears the switch, the metainfo's ban also clears the allowed flag
  // and is recorded in the parameters. When noP2P is set, this step is skipped.
  if (response.disableP2P != 0 && !params.noP2P) {
    if (p2p != nullptr) p2p->store(0);
    if (allowed != nullptr) allowed->store(0);
    params.p2pDisabledByMetainfo = true;
  }
  SetSharedFlags(http, p2p);
  return true;
}

int CDownloadSessionMac::GetSpeedMode() {
  DownloaderHost* host = GetDownloaderHost();
  // The background test comes first and is false without a host, so the pointer is not followed
  // when null; the mode is then 0.
  return BackgroundRun(host) && !host->FastBackground() ? 1 : 0;
}

void CDownloadSessionMac::OnThreadResult(int32_t result) {
  const int32_t code = ResultActivity();
  // In a background run only a lack of disk space gets past this line; other results end here
  // without a message.
  if (BackgroundRun(GetDownloaderHost()) && code != kNotEnoughSpace) return;
  // Whether the run was asked to stop is the manager's to say: the session's own stop flag is
  // also raised by every end of its thread (it stops the port-mapping thread).
  if ((Manager() != nullptr && Manager()->IsStopping()) || result != 1) return;
  // A session that failed ends the run even without a code to show: otherwise the manager's
  // loop would wait for it for ever.
  if (Manager() != nullptr) Manager()->StopAllSessions();
  // These codes have stopped the run above, but show no error.
  if (code == 0 || code == kQuietFailure) return;
  const int64_t subcode = ResultError();
  const std::string name = Response().name.c_str();
  // The session thread waits here until ShowErrorSheet has returned. The name was copied
  // beforehand, so the task does not read the session.
  Platform::RunLoop::Main().Perform(
      [result, code, subcode, name] {
        if (DownloaderHost* host = GetDownloaderHost())
          host->ShowErrorSheet(result, code, static_cast<uint64_t>(subcode), name);
      },
      true);
}

bool ChooseDirectoryCallback(char* path, size_t capacity) {
  // Without a host the answer is false and the path buffer stays untouched.
  DownloaderHost* host = GetDownloaderHost();
  return host != nullptr && host->ChooseDownloadDirectory(path, capacity);
}

bool ChooseFileCallback(char* path, size_t capacity) {
  DownloaderHost* host = GetDownloaderHost();
  return host != nullptr && host->ChooseDownloadFile(path, capacity);
}

void InstallChooseCallbacks() {
  // The engine's buffer holds 1024 characters and the zero.
  Downloader::SetChooseFolderFunction([](char* path, void*) { return ChooseDirectoryCallback(path, 1025); });
  Downloader::SetChooseFileFunction([](char* path, void*) { return ChooseFileCallback(path, 1025); });
}
