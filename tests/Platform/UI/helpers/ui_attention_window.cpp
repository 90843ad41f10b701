// A window that asks for the user's attention, for the window test on a real display: once the
// window is shown it asks, prints "asked <count>" with the application's count of requests, and
// runs until it is killed.
#include <cstdio>
#include <memory>
#include <string>

#include "Platform/UI/Application.h"
#include "Platform/UI/Timer.h"
#include "Platform/UI/Window.h"

using namespace Platform::UI;

int main(int argc, char** argv) {
  std::string error;
  if (!Application::Initialize(ChooseBackend(argc, argv), &error)) {
    std::printf("no display: %s\n", error.c_str());
    return 3;
  }
  Application& app = Application::Shared();
  const double screen = app.ScreenFrame().Height();
  Window window(Rect(100, screen - 100 - 120, 240, 120));
  window.SetTitle("Attention");
  window.OrderFront();
  auto ask = Timer::Schedule(0.3, false, [&](Timer&) {
    app.RequestAttention();
    std::printf("asked %d\n", app.AttentionRequestCount());
    std::fflush(stdout);
  });
  app.Run();
  return 0;
}
