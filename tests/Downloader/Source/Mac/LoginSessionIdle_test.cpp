// The input idle time from the login manager's idle hint when there is no display: a private bus
// (dbus-daemon) given as the system bus, with and without a stand-in login manager.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Idle/InputIdle.h"
#include "support/ChildProcess.h"
#include "support/TempDir.h"

namespace {

using QuorvaneTest::ChildProcess;
using Platform::InputIdleSource;

TEST(LoginSessionIdle, TheIdleHintGivesTheTimeSinceTheSessionWentIdle) {
  ASSERT_TRUE(QuorvaneTest::HaveTool("dbus-daemon"));
  QuorvaneTest::TempDir temp;
  ChildProcess daemon({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1",
                       "--address=unix:path=" + temp / "bus"});
  std::string address;
  ASSERT_TRUE(daemon.ReadLine(&address, 10000)) << "dbus-daemon did not start";
  unsetenv("DISPLAY");
  setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1);

  // A bus without a login manager tells nothing.
  uint64_t ms = 0;
  InputIdleSource source = InputIdleSource::kScreenSaver;
  EXPECT_FALSE(Platform::GetInputIdleMilliseconds(&ms, &source));
  EXPECT_EQ(source, InputIdleSource::kNone);

  struct Case {
    const char* what;
    std::string idle;
    std::string idleForMs;
    uint64_t atLeast;
    uint64_t below;
  };
  const Case cases[] = {
      {"idle for ten minutes", "1", "600000", 600000, 660000},
      {"not idle: the user is there", "0", "600000", 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ChildProcess manager({QV_TEST_HELPER_DIR "/login_manager", c.idle, c.idleForMs},
                         {"DBUS_SYSTEM_BUS_ADDRESS=" + address});
    std::string line;
    ASSERT_TRUE(manager.ReadLine(&line, 10000));
    ASSERT_EQ(line, "ready");
    ASSERT_TRUE(Platform::GetInputIdleMilliseconds(&ms, &source));
    EXPECT_EQ(source, InputIdleSource::kLoginSession);
    EXPECT_GE(ms, c.atLeast);
    EXPECT_LT(ms, c.below);
  }
  unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

}  // namespace
