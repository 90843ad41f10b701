// The idle rule and the automatic throttle over a detector whose figures the test scripts: the
// ticks that count busy or idle at the thresholds, the switch to the fast mode after three idle
// ticks, the way back at once, ticks without figures, the "idleopt" text, and the timer on a
// run loop.
#include "DownloaderApp/AutoThrottle.h"

#include <gtest/gtest.h>

#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/SystemLog/SystemLog.h"

namespace {

// Figures handed out one tick at a time; an empty script repeats the last figures.
class ScriptedIdleState final : public CIdleState {
 public:
  struct Figures {
    float other = 0.5f;  // the share of other processes
    uint32_t idleMs = 400000;
    bool cpuKnown = true;
    bool inputKnown = true;
  };
  std::deque<Figures> script;
  Figures last;

  bool GetCpuLoad(float* own, float* total, float* third) override {
    if (!script.empty()) {
      last = script.front();
      script.pop_front();
    }
    if (!last.cpuKnown) return false;
    *own = 3.0f;
    *total = 3.0f + last.other;
    *third = 0;
    return true;
  }
  bool GetIoLoad(uint64_t* first, uint64_t* second) override {
    *first = *second = 0;
    return true;
  }
  bool GetIdleInputTime(uint32_t* milliseconds) override {
    if (!last.inputKnown) return false;
    *milliseconds = last.idleMs;
    return true;
  }
};

struct Recorder {
  std::vector<int> modes;
  bool slow = false;
  AutoThrottle::Host Host() {
    return {[this](int mode) { modes.push_back(mode); }, [this] { return slow; }};
  }
};

class SystemLogLines {
 public:
  SystemLogLines() {
    Platform::SetSystemLogSink([this](const std::string& line) {
      std::lock_guard<std::mutex> lock(mutex_);
      lines_.push_back(line);
    });
  }
  ~SystemLogLines() { Platform::SetSystemLogSink(nullptr); }
  size_t Count(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<size_t>(std::count(lines_.begin(), lines_.end(), line));
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

class AutoThrottleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    detector.Initialize();
    throttle.SetReady(true);
  }
  ScriptedIdleState detector;
  Recorder recorder;
  Platform::RunLoop loop;
  AutoThrottle throttle{detector, recorder.Host(), loop};
};

TEST_F(AutoThrottleTest, TheRingStartsFullSoTheFirstNineTicksCountBusy) {
  // Away for longer than 300 s, other processes between 0 and 1 %.
  ASSERT_TRUE(throttle.Start(nullptr));
  std::vector<int32_t> flags;
  for (int tick = 1; tick <= 12; ++tick) {
    throttle.CheckIdleState();
    flags.push_back(detector.State());
  }
  const std::vector<int32_t> expected = {2, 2, 2, 2, 2, 2, 2, 2, 2, 0, 0, 0};
  EXPECT_EQ(flags, expected);
  // Nine busy ticks set the normal mode each; the twelfth (third idle) sets the fast one.
  std::vector<int> modes(9, AutoThrottle::kNormalMode);
  modes.push_back(AutoThrottle::kFastMode);
  EXPECT_EQ(recorder.modes, modes);
  // While idle, every third tick sets the fast mode again.
  for (int tick = 0; tick < 6; ++tick) throttle.CheckIdleState();
  EXPECT_EQ(std::count(recorder.modes.begin(), recorder.modes.end(), AutoThrottle::kFastMode), 3);
}

TEST_F(AutoThrottleTest, ThresholdsAndTheWayBack) {
  struct Case {
    const char* what;
    float other;
    uint32_t idleMs;
    bool slow;
    int32_t flags;
    std::vector<int> modes;  // after a full ring of these figures and three more ticks
  };
  const std::vector<Case> cases = {
      {"CPU mean exactly at the threshold is quiet", 10.0f, 400000, false, 0, {2}},
      {"CPU mean just above it is busy", 10.01f, 400000, false, 2, {0, 0, 0}},
      {"input exactly 300 s ago counts as away", 0.5f, 300000, false, 0, {2}},
      {"input 1 ms later counts as present", 0.5f, 299999, false, 1, {0, 0, 0}},
      {"busy in a background run with fast background off", 50.0f, 0, true, 3, {1, 1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(throttle.Start(nullptr));
    recorder.slow = c.slow;
    detector.script.clear();
    detector.last = {c.other, c.idleMs};
    for (int i = 0; i < 10; ++i) throttle.CheckIdleState();  // the ring holds real samples now
    recorder.modes.clear();
    for (int i = 0; i < 3; ++i) throttle.CheckIdleState();
    EXPECT_EQ(detector.State(), c.flags);
    EXPECT_EQ(recorder.modes, c.modes);
    throttle.Stop();
  }
}

TEST_F(AutoThrottleTest, OneBusyTickGoesBackAtOnceAndUnknownTicksChangeNothing) {
  ASSERT_TRUE(throttle.Start(nullptr));
  using F = ScriptedIdleState::Figures;
  // The ring filled with quiet samples, then the user at the machine: the idle count is 0.
  for (int i = 0; i < 10; ++i) throttle.CheckIdleState();
  detector.script = {F{0.5f, 10}};
  throttle.CheckIdleState();
  recorder.modes.clear();
  SystemLogLines log;
  // idle, idle, user back, idle, idle, no CPU figure, no input figure, idle: the count went 1, 2,
  // 0, 1, 2, (kept), (kept), 3.
  detector.script = {F{}, F{}, F{0.5f, 10}, F{}, F{}, F{0.5f, 400000, false}, F{0.5f, 400000, true, false}, F{}};
  for (int i = 0; i < 8; ++i) throttle.CheckIdleState();
  EXPECT_EQ(recorder.modes, (std::vector<int>{0, 2}));
  // Two ticks in a row without figures: said once.
  EXPECT_EQ(log.Count("checkIdleState...CIdleState::IS_UNKNOWN"), 1u);
  EXPECT_EQ(detector.State(), 0);
  EXPECT_EQ(throttle.IdleTicks(), 0);
  // A long stretch without figures stays one line; after figures came back, the next stretch
  // is said again.
  detector.script = {F{0.5f, 400000, false}};
  for (int i = 0; i < 30; ++i) throttle.CheckIdleState();
  EXPECT_EQ(log.Count("checkIdleState...CIdleState::IS_UNKNOWN"), 2u);
  detector.script = {F{0.5f, 10}, F{0.5f, 400000, false}};
  for (int i = 0; i < 5; ++i) throttle.CheckIdleState();
  EXPECT_EQ(log.Count("checkIdleState...CIdleState::IS_UNKNOWN"), 3u);
  recorder.modes.clear();

  // Stopped: ticks only log, the last mode stays with the sessions.
  throttle.Stop();
  EXPECT_FALSE(throttle.TimerArmed());
  throttle.CheckIdleState();
  EXPECT_EQ(log.Count("checkIdleState - error : g_idlestate is not working..."), 1u);
  EXPECT_EQ(recorder.modes, (std::vector<int>{}));
}

TEST_F(AutoThrottleTest, StartNeedsAReadyAndInitialisedDetector) {
  SystemLogLines log;
  throttle.SetReady(false);
  EXPECT_FALSE(throttle.Start(nullptr));
  EXPECT_EQ(log.Count("AutoThrottle wasn't initialized yet."), 1u);
  throttle.Stop();
  EXPECT_EQ(log.Count("stopAutoThrottle : AutoThrottle wasn't initialized."), 1u);

  throttle.SetReady(true);
  detector.Shutdown();
  EXPECT_FALSE(throttle.Start(nullptr));
  EXPECT_EQ(log.Count("AutoThrottle g_idlestate couldn't start up."), 1u);
  EXPECT_FALSE(throttle.TimerArmed());

  detector.Initialize();
  EXPECT_TRUE(throttle.Start(nullptr));
  EXPECT_TRUE(throttle.Start(nullptr));
  EXPECT_EQ(log.Count("AutoThrottle timer already exists."), 1u);
}

TEST(IdleOptions, TheTextSetsTheFiveValuesInOrder) {
  struct Case {
    std::string text;
    std::vector<uint32_t> settings;  // input idle s, CPU threshold, CPU samples, I/O threshold, I/O samples
  };
  const std::vector<Case> cases = {
      {"", {300, 10, 10, 50, 20}},
      {"60:25", {60, 25, 10, 50, 20}},
      {"0:-3:5", {300, 10, 5, 50, 20}},
      {"120;30,4", {120, 30, 4, 50, 20}},
      {"1:2:3:40:5:6", {1, 2, 3, 60, 5}},
      {"abc:7", {300, 7, 10, 50, 20}},
      {"::9", {300, 10, 9, 50, 20}},
      // Only the first 1023 characters are read: the "25" here loses its last digit.
      {std::string(1019, '0') + "60:25", {60, 2, 10, 50, 20}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    ScriptedIdleState detector;
    detector.Initialize();
    Recorder recorder;
    Platform::RunLoop loop;
    AutoThrottle throttle(detector, recorder.Host(), loop);
    throttle.SetReady(true);
    ASSERT_TRUE(throttle.Start(c.text.c_str()));
    EXPECT_EQ((std::vector<uint32_t>{detector.InputIdleSeconds(), detector.CpuThreshold(), detector.CpuSamples(),
                                     detector.IoThreshold(), detector.IoSamples()}),
              c.settings);
  }
}

TEST_F(AutoThrottleTest, TheTimerTicksOnItsLoopEverySecond) {
  ASSERT_TRUE(throttle.Start("1:1:1"));  // a one-sample ring: the first quiet tick counts idle
  const uint32_t before = detector.SampleCount();
  EXPECT_TRUE(loop.RunUntil([&] { return detector.SampleCount() >= before + 3; }, 20000));
  EXPECT_EQ(recorder.modes, (std::vector<int>{AutoThrottle::kFastMode}));
  throttle.Stop();
  const uint32_t stopped = detector.SampleCount();
  loop.RunUntil([] { return false; }, 1300);
  EXPECT_EQ(detector.SampleCount(), stopped);
}

}  // namespace
