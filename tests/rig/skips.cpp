// The test main where skips fail: this program runs itself on one test that skips at a time.
// Only RigSkips.* is registered with ctest; the Skipping tests run as its children.
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "support/Skips.h"
#include "support/TempDir.h"

namespace {

TEST(Skipping, ForATool) { GTEST_SKIP() << "sometool is not installed"; }
TEST(Skipping, ForTheMachine) { QV_SKIP_ON_THIS_MACHINE() << "no such processor"; }
TEST(Skipping, NotAtAll) { SUCCEED(); }

struct Child {
  int status;
  std::string output;
};

Child RunChild(const std::string& test, bool skipsFail) {
  Child child{};
  child.output = QuorvaneTest::RunCommand(std::string(skipsFail ? "QV_SKIPS_FAIL=1" : "env -u QV_SKIPS_FAIL") +
                                              " /proc/" + std::to_string(getpid()) + "/exe --gtest_filter=Skipping." +
                                              test + " 2>&1",
                                          &child.status);
  return child;
}

// ctest does not run this program's tests one at a time: its own test passes or fails on the
// children's statuses and output (a machine skip's output would mark it skipped: never printed).
TEST(RigSkips, OnlyASkipForTheMachineStandsWhereSkipsFail) {
  // ctest gives no QV_SKIPS_FAIL: here the build alone says whether skips fail.
  const bool byBuild = QuorvaneTest::SkipsFail();
  const struct {
    const char* test;
    bool skipsFail;
    bool passes;
  } cases[] = {
      {"ForATool", true, false},     {"ForTheMachine", true, true},  {"NotAtAll", true, true},
      {"ForATool", false, !byBuild}, {"ForTheMachine", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.test) + (c.skipsFail ? " where skips fail" : ""));
    const Child child = RunChild(c.test, c.skipsFail);
    EXPECT_EQ(child.status == 0, c.passes) << "status " << child.status;
    // What ctest reads: a failing skip must not say "SKIPPED" anywhere.
    if (!c.passes) {
      EXPECT_NE(child.output.find("[  FAILED  ] Skipping.ForATool skipped (sometool is not installed)"), std::string::npos)
          << child.output;
      EXPECT_EQ(child.output.find("SKIPPED"), std::string::npos) << child.output;
    }
  }
}

}  // namespace
