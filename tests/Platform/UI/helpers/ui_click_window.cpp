// A small window with one picture button of the installer's skin, for the window test on a real
// display. Prints "ready <x> <y>": a point of the button's body, 8 points in from its left edge
// and half-way up, in screen coordinates as X11 counts them (origin at the upper-left corner);
// prints "action" when the button's action runs, then quits. With --chooser it then opens the
// window system's folder chooser ("Pick") and prints "chooser"; once it is answered, "chosen <n>"
// with the panel's answer and, a moment later when the input that came meanwhile has been handled,
// "idle".
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "Platform/UI/Application.h"
#include "Platform/UI/FilePanel.h"
#include "Platform/UI/Timer.h"
#include "Platform/UI/Window.h"
#include "Shared/Controls/RolloverImageButton.h"
#include "Shared/SkinHandling/SkinResMng.h"

using namespace Platform::UI;

int main(int argc, char** argv) {
  std::string error;
  if (!Application::Initialize(ChooseBackend(argc, argv), &error)) {
    std::printf("no display: %s\n", error.c_str());
    return 3;
  }
  Application& app = Application::Shared();
  SkinResMng::Instance()->SetArchiveName("SkinUpdater.vkr");
  if (!SkinResMng::Instance()->Open(QV_SKIN_DIR)) {
    std::printf("no skin\n");
    return 5;
  }
  const double screen = app.ScreenFrame().Height();
  // The content's upper-left corner at (100, 100) of the X screen.
  Window window(Rect(100, screen - 100 - 120, 240, 120));
  window.SetTitle("Click");
  auto* button = window.ContentView()->Add(std::make_unique<RolloverImageButton>(Rect(80, 47, 10, 10)));
  button->setImageswithFilename("btn_ok");
  std::unique_ptr<Timer> quit;
  button->SetAction([&](Control*) {
    std::printf("action\n");
    std::fflush(stdout);
    quit = Timer::Schedule(0.2, false, [&](Timer&) { app.Terminate(); });
  });
  window.MakeKeyAndOrderFront();
  bool chooser = false;
  for (int i = 1; i < argc; ++i) chooser = chooser || std::strcmp(argv[i], "--chooser") == 0;
  std::unique_ptr<Timer> pick, idle;
  auto ready = Timer::Schedule(0.3, false, [&](Timer&) {
    const Rect frame = button->Frame();
    const Rect content = window.ContentRect();
    const int x = static_cast<int>(content.MinX() + frame.MinX() + 8);
    const int y = static_cast<int>(screen - (content.MinY() + frame.MidY()));
    std::printf("ready %d %d\n", x, y);
    std::fflush(stdout);
    if (!chooser) return;
    pick = Timer::Schedule(0.1, false, [&](Timer&) {
      OpenPanel panel;
      panel.SetTitle("Pick");
      panel.SetCanChooseFiles(false);
      panel.SetCanChooseDirectories(true);
      std::printf("chooser\n");
      std::fflush(stdout);
      const int answer = panel.RunModal();
      std::printf("chosen %d\n", answer);
      std::fflush(stdout);
      idle = Timer::Schedule(0.5, false, [](Timer&) {
        std::printf("idle\n");
        std::fflush(stdout);
      });
    });
  });
  app.Run();
  return 0;
}
