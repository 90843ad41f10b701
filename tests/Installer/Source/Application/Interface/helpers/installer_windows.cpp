// The installer's windows on a real display, for the window test: the install-path sheet for a
// folder, then, once Install is pressed, the progress window driven from a worker thread as the
// install thread drives it, and at the end its OK button, which the worker waits for.
//
//   installer_windows --window <folder> <picture folder>
//
// Each step prints one line once its window is on the screen, with the window's content in X
// screen coordinates (origin at the upper-left corner) and a PNG of the layer's own drawing of it:
//   path <left> <top> <width> <height> <png> <install x> <install y>
//   progress <left> <top> <width> <height> <png>        (the bar at 50 %; then waits for <picture folder>/go)
//   ok <left> <top> <width> <height> <png> <ok x> <ok y>  (the bar at 100 %)
//   finished <folder chosen>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "InstallerInterface/InstallPathSheet.h"
#include "InstallerInterface/InstallerInterface.h"
#include "InstallerInterface/ProgressSheet.h"
#include "Platform/RunLoop/RunLoop.h"
#include "Platform/UI/Application.h"
#include "Platform/UI/Window.h"
#include "Quorvane/Sys/Event.h"
#include "ScriptModel/SymbolTables.h"
#include "Shared/SkinHandling/SkinResMng.h"

using namespace Platform::UI;

namespace {

class Host : public InterfaceHost {
 public:
  bool ClassicDialogs() override { return false; }
  bool LauncherConnected() override { return false; }
  bool CancelRequested() override { return false; }
  void RequestCancel() override {}
  int32_t LoggingPreference() override { return 0; }
  void SendErrorList(const char*, int32_t, bool) override {}
  void SendProgress(int32_t, int32_t) override {}
  void SendStatusText(const char*) override {}
  void SendFinished() override {}
};

void DefineTexts() {
  InstallerLocalization& texts = GetInstallerLocalization();
  for (const auto& [key, value] : {std::pair<const char*, const char*>{"OK", "&OK"},
                                   {"Cancel", "Cancel(&C)"},
                                   {"Install", "&Install"},
                                   {"SelectFolder", "Select &Folder"},
                                   {"PreparingToInstall", "Preparing to install..."},
                                   {"MacOS_InstallationSize", "Installation size:"},
                                   {"MacOS_AvailableDiskSpace", "Available disk space:"},
                                   {"MacOS_%sWillBeInstalledInto", "%s will be installed into:"},
                                   {"Win32_PleaseChooseDirectory", "Please choose a folder for the game."},
                                   {"%.1fMB", "%.1f MB"},
                                   {"%.1fGB", "%.1f GB"}}) {
    texts.Define(key, value);
  }
  GetInstallerProductData().Define("DisplayProductName", "Korrath Realms");
}

void Say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

// The window's content on the X screen and a PNG of it: "<left> <top> <width> <height> <png>".
std::string Placed(Window& window, const std::string& png) {
  const double screen = Application::Shared().ScreenFrame().Height();
  const Rect content = window.ContentRect();
  window.WritePNG(png);
  return std::to_string(static_cast<int>(content.MinX())) + " " + std::to_string(static_cast<int>(screen - content.MaxY())) +
         " " + std::to_string(static_cast<int>(content.Width())) + " " +
         std::to_string(static_cast<int>(content.Height())) + " " + png;
}

// A point of a view's middle, in X screen coordinates.
std::string Middle(Window& window, View& view) {
  const double screen = Application::Shared().ScreenFrame().Height();
  const Rect content = window.ContentRect();
  const Rect frame = view.ConvertRectTo(view.Bounds(), nullptr);
  return std::to_string(static_cast<int>(content.MinX() + frame.MidX())) + " " +
         std::to_string(static_cast<int>(screen - (content.MinY() + frame.MidY())));
}

// Runs the step a moment later, once the window server has drawn what was shown.
void Later(std::function<void()> step) { Platform::RunLoop::Main().AddTimer(400, std::move(step), 0, Platform::RunLoopModes::Common()); }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: installer_windows --window <folder> <picture folder>\n");
    return 2;
  }
  std::string error;
  if (!Application::Initialize(ChooseBackend(argc, argv), &error)) {
    Say("no display: " + error);
    return 3;
  }
  Application& app = Application::Shared();
  SkinResMng::Instance()->SetArchiveName("SkinUpdater.vkr");
  if (!SkinResMng::Instance()->Open(QV_SKIN_DIR)) {
    Say("no skin");
    return 5;
  }
  DefineTexts();
  const std::string folder = argv[2];
  const std::string pictures = argv[3];
  Host host;
  InstallerInterface ui(host, InstallerInterface::Settings{std::string(QV_SKIN_DIR) + "/Installer"});
  std::thread install;
  std::string chosen;

  InstallPathSheet& paths = ui.Paths();
  paths.doPathSheet(folder, "Korrath Realms", "Game", 1, 0, [&](const char* answer, const std::string&, int) {
    chosen = answer != nullptr ? answer : "";
    // The run, on a thread of its own as the install thread is.
    install = std::thread([&] {
      ProgressSheet& progress = ui.Progress();
      Platform::PerformOnMainThread([&] { progress.progressSheetShow(""); }, true);
      for (int step = 1; step <= 50; ++step) progress.PostUpdate(static_cast<float>(step) / 100.0f, "");
      Platform::PerformOnMainThread(
          [&] {
            Later([&] { Say("progress " + Placed(*progress.Window(), pictures + "/progress.png")); });
          },
          true);
      // The test looks at the screen, then lets the run go on.
      while (access((pictures + "/go").c_str(), F_OK) != 0) usleep(20000);
      for (int step = 51; step <= 100; ++step) progress.PostUpdate(static_cast<float>(step) / 100.0f, "");
      Platform::PerformOnMainThread([&] { progress.progressSheetSetMessage("Korrath Realms is installed."); }, true);
      Quorvane::Thread::Event clicked;
      Quorvane::Thread::EventCreate(&clicked);
      Platform::PerformOnMainThread(
          [&] {
            progress.progressSheetWaitForOK(&clicked);
            Later([&] {
              Window& window = *progress.Window();
              Say("ok " + Placed(window, pictures + "/end.png") + " " + Middle(window, *progress.StopButton()));
            });
          },
          true);
      Quorvane::Thread::EventWait(&clicked);
      Quorvane::Thread::EventClose(&clicked);
      Say("finished " + chosen);
      Platform::PerformOnMainThread([&] { app.Terminate(); }, false);
    });
  });
  Later([&] {
    Window& sheet = paths.Sheet();
    Say("path " + Placed(sheet, pictures + "/path.png") + " " + Middle(sheet, paths.InstallButton()));
  });
  app.Run();
  if (install.joinable()) install.join();
  return chosen.empty() ? 1 : 0;
}
