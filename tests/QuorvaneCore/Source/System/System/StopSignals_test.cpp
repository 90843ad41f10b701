#include <gtest/gtest.h>
#include <signal.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/ChildProcess.h"

namespace {

const std::string kProbe = std::string(QV_TEST_HELPER_DIR) + "/qv_stop_signals_probe";
constexpr int kWaitMs = 30000;

std::string Line(QuorvaneTest::ChildProcess& probe) {
  std::string line;
  return probe.ReadLine(&line, kWaitMs) ? line : "(no line)";
}

void ExpectWatching(QuorvaneTest::ChildProcess& probe) {
  ASSERT_TRUE(probe.Started());
  // A watcher needs the handlers first, and there is only one.
  EXPECT_EQ(Line(probe), "watch before catch 0");
  EXPECT_EQ(Line(probe), "second watch 0");
  ASSERT_EQ(Line(probe), "watching");
}

// Each stop signal from outside reaches the callback once, on the watcher thread, and the
// process lives on until the program itself decides to end.
TEST(StopSignals, EachSignalFromOutsideCallsTheCallbackOnTheWatcherThread) {
  const std::vector<int> signals = {SIGINT, SIGTERM, SIGHUP, SIGINT};
  QuorvaneTest::ChildProcess probe({kProbe, "--count=" + std::to_string(signals.size())});
  ExpectWatching(probe);
  for (size_t i = 0; i < signals.size(); ++i) {
    SCOPED_TRACE(strsignal(signals[i]));
    ASSERT_EQ(kill(probe.Pid(), signals[i]), 0);
    // Waiting for each answer keeps two signals from merging into one pending signal.
    EXPECT_EQ(Line(probe), "stop " + std::to_string(i + 1) + " probe stop watcher");
  }
  EXPECT_EQ(probe.Wait(kWaitMs), 0);
}

// Signals caught before the watcher starts are kept and delivered once it does, none lost.
TEST(StopSignals, SignalsBeforeTheWatcherAreDeliveredWhenItStarts) {
  QuorvaneTest::ChildProcess probe({kProbe, "--early=ITH", "--count=3"});
  ExpectWatching(probe);
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(Line(probe), "stop " + std::to_string(i) + " probe stop watcher");
  EXPECT_EQ(probe.Wait(kWaitMs), 0);
}

}  // namespace
