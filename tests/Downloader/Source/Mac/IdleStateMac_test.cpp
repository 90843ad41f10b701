// The platform's detector on real figures: the input idle time of an X server of our own (Xvfb
// with its screen saver extension), read back after a wait and after xdotool input; no display
// and no login manager, where every tick is unknown and the speed mode stays; and the processor
// sampler against a thread that keeps one processor busy.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "DownloaderApp/AutoThrottle.h"
#include "DownloaderApp/IdleState.h"
#include "Platform/Idle/HostLoad.h"
#include "Platform/Idle/InputIdle.h"
#include "support/TempDir.h"
#include "support/VirtualDisplay.h"

namespace {

using Platform::InputIdleSource;

// Sets an environment variable for the scope of a test, and puts back what was there.
class ScopedEnvironment {
 public:
  ScopedEnvironment(const char* name, const char* value) : name_(name) {
    const char* old = std::getenv(name);
    hadOld_ = old != nullptr;
    if (hadOld_) old_ = old;
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnvironment() {
    if (hadOld_) {
      setenv(name_.c_str(), old_.c_str(), 1);
    } else {
      unsetenv(name_.c_str());
    }
  }

 private:
  std::string name_;
  std::string old_;
  bool hadOld_ = false;
};

// No login manager: the system bus address names a socket that does not exist.
std::string NoBusAddress(const QuorvaneTest::TempDir& folder) { return "unix:path=" + folder.Path() + "/no-bus"; }

bool Xdotool(const QuorvaneTest::VirtualDisplay& display, const std::string& arguments) {
  int status = -1;
  QuorvaneTest::RunCommand("DISPLAY=" + display.Name() + " xdotool " + arguments + " 2>&1", &status);
  return status == 0;
}

uint64_t IdleNow(InputIdleSource* source) {
  uint64_t ms = 0;
  if (!Platform::GetInputIdleMilliseconds(&ms, source)) return UINT64_MAX;
  return ms;
}

// Polls until the condition holds (the X server counts in its own time).
template <typename Condition>
bool Eventually(Condition condition, int timeoutMs = 20000) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

TEST(IdleStateMac, TheScreenSaverCountsFromTheLastInput) {
  ASSERT_TRUE(QuorvaneTest::HaveTool("xdotool"));
  QuorvaneTest::VirtualDisplay display(320, 240);
  std::string why;
  ASSERT_TRUE(display.Started(&why)) << why;
  QuorvaneTest::TempDir folder;
  ScopedEnvironment bus("DBUS_SYSTEM_BUS_ADDRESS", NoBusAddress(folder).c_str());
  ScopedEnvironment x("DISPLAY", display.Name().c_str());

  InputIdleSource source = InputIdleSource::kNone;
  ASSERT_NE(IdleNow(&source), UINT64_MAX);
  EXPECT_EQ(source, InputIdleSource::kScreenSaver);

  // The detector with an input idle time of 1 s: present right after input, away after a wait.
  CIdleStateMac detector;
  ASSERT_TRUE(detector.Initialize());
  detector.SetOptions(1, 0, 0, 0, 0);
  ASSERT_TRUE(detector.Start());

  struct Step {
    const char* what;
    std::string input;  // xdotool arguments, "" for none
    bool present;
  };
  const Step steps[] = {
      {"after a wait", "", false},
      {"after a mouse move", "mousemove 100 100", true},
      {"after another wait", "", false},
      {"after a key", "key a", true},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    if (!step.input.empty()) {
      ASSERT_TRUE(Xdotool(display, step.input));
      EXPECT_LT(IdleNow(&source), 1000u);
    } else {
      EXPECT_TRUE(Eventually([&] { return IdleNow(&source) >= 1500; }));
    }
    int32_t flags = -1;
    ASSERT_TRUE(detector.Check(&flags));
    EXPECT_EQ((flags & CIdleState::IS_INPUT) != 0, step.present);
    EXPECT_EQ(detector.State(), flags);
  }
}

// The idle queries keep their connection to the display: when that server goes away the query
// fails (the process goes on), and a server that comes up later is asked on a new connection.
TEST(IdleStateMac, AServerThatGoesAwayFailsTheQueryAndTheNextServerIsAskedAfresh) {
  QuorvaneTest::TempDir folder;
  ScopedEnvironment bus("DBUS_SYSTEM_BUS_ADDRESS", NoBusAddress(folder).c_str());
  InputIdleSource source = InputIdleSource::kNone;
  std::string name;
  {
    QuorvaneTest::VirtualDisplay display(320, 240);
    std::string why;
    ASSERT_TRUE(display.Started(&why)) << why;
    name = display.Name();
    ScopedEnvironment x("DISPLAY", name.c_str());
    ASSERT_NE(IdleNow(&source), UINT64_MAX);
  }
  {
    ScopedEnvironment x("DISPLAY", name.c_str());
    EXPECT_EQ(IdleNow(&source), UINT64_MAX);
    EXPECT_EQ(source, InputIdleSource::kNone);
  }
  QuorvaneTest::VirtualDisplay next(320, 240);
  std::string why;
  ASSERT_TRUE(next.Started(&why)) << why;
  ScopedEnvironment x("DISPLAY", next.Name().c_str());
  EXPECT_NE(IdleNow(&source), UINT64_MAX);
  EXPECT_EQ(source, InputIdleSource::kScreenSaver);
}

TEST(IdleStateMac, WithoutDisplayOrLoginManagerEveryTickIsUnknownAndTheModeStays) {
  QuorvaneTest::TempDir folder;
  ScopedEnvironment bus("DBUS_SYSTEM_BUS_ADDRESS", NoBusAddress(folder).c_str());
  // No DISPLAY at all, and one naming a server that is not there.
  for (const char* display : {static_cast<const char*>(nullptr), ":977"}) {
    SCOPED_TRACE(display != nullptr ? display : "no DISPLAY");
    ScopedEnvironment x("DISPLAY", display);
    InputIdleSource source = InputIdleSource::kScreenSaver;
    EXPECT_EQ(IdleNow(&source), UINT64_MAX);
    EXPECT_EQ(source, InputIdleSource::kNone);

    CIdleStateMac detector;
    ASSERT_TRUE(detector.Initialize());
    std::vector<int> modes;
    Platform::RunLoop loop;
    AutoThrottle throttle(detector, {[&](int mode) { modes.push_back(mode); }, [] { return false; }}, loop);
    throttle.SetReady(true);
    ASSERT_TRUE(throttle.Start(nullptr));
    for (int i = 0; i < 4; ++i) throttle.CheckIdleState();
    EXPECT_EQ(detector.State(), CIdleState::IS_UNKNOWN);
    EXPECT_TRUE(modes.empty());
    int32_t flags = 77;
    EXPECT_FALSE(detector.Check(&flags));
    EXPECT_EQ(flags, 77);
  }
}

TEST(IdleStateMac, TheSamplerSeesAThreadThatKeepsOneProcessorBusy) {
  CpuSampler sampler;
  EXPECT_FALSE(sampler.Update());  // not started
  ASSERT_TRUE(sampler.Start());
  ASSERT_TRUE(sampler.Update());
  EXPECT_EQ(sampler.OwnPercent(), 0.0f);  // no earlier update to measure against

  std::atomic<bool> stop{false};
  std::thread spinner([&] {
    volatile uint64_t n = 0;
    while (!stop.load(std::memory_order_relaxed)) n = n + 1;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  ASSERT_TRUE(sampler.Update());
  stop = true;
  spinner.join();
  EXPECT_TRUE(sampler.IsFresh());
  // One spinning thread is about 100 % of one processor (less on a crowded machine).
  EXPECT_GT(sampler.OwnPercent(), 40.0f);
  EXPECT_LT(sampler.OwnPercent(), 100.0f * static_cast<float>(Platform::ProcessorCount()) + 5.0f);
  const float sum = sampler.UserPercent() + sampler.SystemPercent() + sampler.IdlePercent();
  EXPECT_NEAR(sum, 100.0f, 0.5f);
  EXPECT_GT(sampler.UserPercent(), 0.0f);

  // The detector leaves its own share out of what other processes use.
  CIdleStateMac detector;
  detector.Initialize();
  ASSERT_TRUE(detector.Start());
  float own = 0;
  float total = 0;
  float third = 1;
  uint64_t io[2] = {1, 1};
  ASSERT_TRUE(detector.GetCpuLoad(&own, &total, &third));
  EXPECT_EQ(third, 0.0f);
  EXPECT_GE(own, 0.0f);
  EXPECT_LE(own, 100.0f);
  EXPECT_TRUE(detector.GetIoLoad(&io[0], &io[1]));
  EXPECT_EQ(io[0] + io[1], 0u);
}

TEST(HostLoad, TicksGrowAndTheProcessTimeToo) {
  Platform::HostCpuTicks first;
  Platform::HostCpuTicks second;
  ASSERT_TRUE(Platform::ReadHostCpuTicks(&first));
  uint64_t before = 0;
  ASSERT_TRUE(Platform::ReadProcessCpuMicroseconds(&before));
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
  volatile uint64_t n = 0;
  while (std::chrono::steady_clock::now() < until) n = n + 1;
  ASSERT_TRUE(Platform::ReadHostCpuTicks(&second));
  uint64_t after = 0;
  ASSERT_TRUE(Platform::ReadProcessCpuMicroseconds(&after));
  EXPECT_GT(second.user + second.system + second.idle + second.nice, first.user + first.system + first.idle + first.nice);
  EXPECT_GE(after - before, 100000u);
}

}  // namespace
