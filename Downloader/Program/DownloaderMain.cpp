// The downloader program: downloads what a metainfo file describes, from the swarm, the local
// network and HTTP servers. With a display (or --window) it shows its window; without one, or in
// hidden mode driven by the launcher, it runs unattended: the progress goes to standard output,
// messages to standard error, and every dialog gets its default answer. An interrupt or a
// termination request is the window's exit button.
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Downloader/Conn.h"
#include "Downloader/DownloadParams.h"
#include "Downloader/RegionServerTable.h"
#include "DownloaderApp/DownloadManagerMac.h"
#include "DownloaderApp/DownloaderHost.h"
#include "DownloaderController/DownloaderController.h"
#include "DownloaderController/SystemRequirements.h"
#include "DownloaderProgress.h"
#include "Platform/RunLoop/RunLoop.h"
#include "Platform/UI/Application.h"
#include "Platform/UI/ScriptedResponder.h"
#include "Quorvane/Sys/StopSignals.h"
#include "Quorvane/Sys/Using.h"

namespace {

namespace UI = Platform::UI;

void OnStopSignal() {
  Platform::PerformOnMainThread(
      [] {
        if (DownloaderController* controller = DownloaderController::Shared()) controller->MainExitButtonClicked();
      },
      false);
}

void PrintHelp() {
  std::printf(
      "Usage: downloader [--OPTION=VALUE ...] [--window | --headless]\n"
      "  --responsefile=FILE        the metainfo file to download (else the bundle's downloader.torrent)\n"
      "  --hiddenProcessing=1       the launcher drives the run (hidden mode)\n"
      "  --hiddenPort=PORT          the launcher's port in hidden mode (default 9112)\n"
      "  --background=1             a background run: the metainfo comes from the background server\n"
      "  --bgseed=URL               the background and configuration server\n"
      "  --directDownloadURL=URLS   HTTP servers of the pieces, separated by '|'\n"
      "  --autolaunch=N             what to do at the end (2: start the launch target)\n"
      "  --usage                    every option of the download engine\n"
      "  --window                   show the window (needs a display)\n"
      "  --headless                 no window, whatever the display\n"
      "Exit status: 0 downloaded, 1 the download failed or was stopped, 2 start-up failed,\n"
      "3 nothing to download.\n");
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  std::vector<const char*> arguments;
  for (int i = 0; i < argc; ++i) {
    if (i > 0 && std::strcmp(argv[i], "--help") == 0) {
      PrintHelp();
      return 0;
    }
    // The interface layer's own options: the engine's option reader does not know them.
    if (i > 0 && (std::strcmp(argv[i], "--window") == 0 || std::strcmp(argv[i], "--headless") == 0)) continue;
    arguments.push_back(argv[i]);
  }
  arguments.push_back(nullptr);
  const UI::BackendKind kind = UI::ChooseBackend(argc, argv);

  Quorvane::Using::GlobalUse use;
  const bool catching = Quorvane::StopSignals::Catch();
  Quorvane::Net::Conn::Startup();
  DownloaderController::InitializeClass(static_cast<int>(arguments.size()) - 1, arguments.data());
  bool drawable = false;
  const std::string unmet = DownloaderRequirements::FaultOfThisSystem(&drawable);
  if (!unmet.empty()) {
    Quorvane::Net::Conn::Shutdown();
    return DownloaderRequirements::RefuseToRun(unmet, kind == UI::BackendKind::Display && drawable);
  }
  // After the options: its lines go to the log folder they choose.
  Downloader::GetRegionServerTable().Initialize();
  std::string error;
  if (!UI::Application::Initialize(kind, &error)) {
    std::fprintf(stderr, "downloader: %s\n", error.c_str());
    return DownloaderController::kExitStartupFailed;
  }
  DownloaderController controller;
  DownloaderProgress progress(stdout);
  controller.SetProgressObserver(&progress);
  UI::Application& application = UI::Application::Shared();
  application.SetDelegate(&controller);
  // Nobody answers a dialog without a window, nor in hidden mode: the default answer stands.
  UI::ScriptedResponder responder;
  const bool hidden = Downloader::GetDownloadParams().hiddenProcessing != 0;
  if (kind == UI::BackendKind::Headless || hidden) application.SetResponder(&responder);
  controller.SetQuitWhenDone(kind == UI::BackendKind::Headless && !hidden);
  if (!controller.AwakeFromNib()) return DownloaderController::kExitStartupFailed;
  CDownloadManagerMac& manager = GetDownloadManager();
  controller.SetManager(&manager);
  SetDownloaderHost(&controller);
  InstallChooseCallbacks();

  if (catching) Quorvane::StopSignals::Watch(&OnStopSignal, "Downloader signals");
  application.Run();
  // Whatever ended the run, the sessions end before the process does (their ".part" files stay).
  manager.StopAllSessions();
  manager.WaitUntilEnded();
  SetDownloaderHost(nullptr);
  Quorvane::Net::Conn::Shutdown();
  progress.FinishRun(controller.ExitStatus());
  application.SetResponder(nullptr);
  controller.SetProgressObserver(nullptr);
  return controller.ExitStatus();
}
