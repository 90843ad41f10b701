// Other threads and the interface: a worker that waits on the main thread while the main thread
// runs a modal session, or follows the mouse in a button, is served there (no deadlock); an
// interface call from another thread is stopped by the layer's check.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "Platform/RunLoop/RunLoop.h"
#include "Platform/UI/Application.h"
#include "Platform/UI/Button.h"
#include "Platform/UI/MainThread.h"
#include "Platform/UI/TextField.h"
#include "Platform/UI/Timer.h"
#include "Platform/UI/Window.h"
#include "support/InterfaceTesting.h"

using namespace Platform::UI;
using Platform::PerformOnMainThread;
using Platform::RunLoopMode;

namespace {

class Threads : public ::testing::Test {
 protected:
  void SetUp() override { QuorvaneTest::HeadlessApp(); }
  Application& app() { return Application::Shared(); }
  // Ends a session that would otherwise hang the test, so it fails instead.
  std::unique_ptr<Timer> Guard(RunLoopMode mode) {
    return Timer::Schedule(30, false, [this](Timer&) {
      guardFired = true;
      app().AbortModal();
    }, mode);
  }
  bool guardFired = false;
};

TEST_F(Threads, AWaitingPerformFromAWorkerIsServedWhileTheMainThreadRunsAModalSession) {
  Window dialog(Rect(0, 0, 300, 100), kWindowTitled, WindowKind::Panel);
  auto* label = dialog.ContentView()->Add(std::make_unique<TextField>(Rect(10, 40, 280, 20)));
  auto guard = Guard(RunLoopMode::ModalPanel);
  std::atomic<int> served{0};
  int lastSeen = -1;
  std::thread worker([&] {
    for (int i = 0; i < 200; ++i) {
      PerformOnMainThread(
          [&, i] {
            EXPECT_TRUE(IsInterfaceThread());
            label->SetStringValue("step " + std::to_string(i));
            lastSeen = i;
            ++served;
          },
          true);
      EXPECT_EQ(served.load(), i + 1);  // the wait returned only after the step ran
    }
    PerformOnMainThread([&] { app().StopModal(5); }, false);
  });
  const int result = app().RunModal(&dialog);
  worker.join();
  EXPECT_FALSE(guardFired);
  EXPECT_EQ(result, 5);
  EXPECT_EQ(served.load(), 200);
  EXPECT_EQ(lastSeen, 199);
  EXPECT_EQ(label->StringValue(), "step 199");
}

TEST_F(Threads, AWaitingPerformIsServedWhileAButtonFollowsTheMouse) {
  Window window(Rect(0, 0, 200, 100));
  window.MakeKeyAndOrderFront();
  auto* button = window.ContentView()->Add(std::make_unique<Button>(Rect(50, 30, 80, 30)));
  int clicks = 0;
  button->SetAction([&](Control*) { ++clicks; });
  std::atomic<bool> pressed{false};
  std::thread worker;
  // Once the button holds the mouse (its tracking loop runs), a worker waits on the main thread
  // twice; the second step lets the mouse go.
  auto start = Timer::Schedule(0.01, false, [&](Timer&) {
    pressed = button->IsHighlighted();
    worker = std::thread([&] {
      PerformOnMainThread([&] { EXPECT_TRUE(button->IsHighlighted()); }, true);
      PerformOnMainThread([&] { QuorvaneTest::Release(window, Point{90, 45}); }, true);
    });
  }, RunLoopMode::EventTracking);
  QuorvaneTest::Press(window, Point{90, 45});
  EXPECT_TRUE(app().RunUntilIdle(30000));
  if (worker.joinable()) worker.join();
  EXPECT_TRUE(pressed.load());
  EXPECT_EQ(clicks, 1);
}

TEST_F(Threads, ManyWorkersWaitingAtOnceWhileModalSessionsComeAndGo) {
  Window dialog(Rect(0, 0, 100, 100), kWindowTitled, WindowKind::Panel);
  std::atomic<int> served{0};
  std::atomic<bool> stop{false};
  std::atomic<int> finished{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < 4; ++w) {
    workers.emplace_back([&] {
      while (!stop) {
        PerformOnMainThread([&] { ++served; }, true);
      }
      ++finished;
      PerformOnMainThread([] {}, false);  // wakes the loop that waits for this
    });
  }
  for (int round = 0; round < 10; ++round) {
    auto end = Timer::Schedule(0.005, false, [&](Timer&) { app().StopModal(round); }, RunLoopMode::ModalPanel);
    EXPECT_EQ(app().RunModal(&dialog), round);
    QuorvaneTest::RunFor(2);
  }
  // Workers still waiting when told to stop are served by the loop below.
  stop = true;
  EXPECT_TRUE(Platform::RunLoop::Main().RunUntil([&] { return finished.load() == 4; }, 30000));
  for (auto& worker : workers) worker.join();
  EXPECT_GT(served.load(), 0);
}

TEST_F(Threads, AnInterfaceCallFromAnotherThreadIsStopped) {
  Window window(Rect(0, 0, 100, 100));
  View* view = window.ContentView();
  EXPECT_DEATH(
      {
        std::thread other([&] { view->SetFrame(Rect(0, 0, 50, 50)); });
        other.join();
      },
      "View::SetFrame called off the interface thread");
}

TEST_F(Threads, AnApplicationMayRouteTheCheckIntoItsOwnReport) {
  static std::atomic<int> reports{0};
  static std::string last;
  SetThreadViolationHandler([](const char* operation) {
    last = operation;
    ++reports;
  });
  Window window(Rect(0, 0, 100, 100));
  std::thread other([&] { window.SetTitle("from elsewhere"); });
  other.join();
  SetThreadViolationHandler(nullptr);
  EXPECT_EQ(reports.load(), 1);
  EXPECT_EQ(last, "Window::SetTitle");
  EXPECT_TRUE(IsInterfaceThread());
}

}  // namespace
