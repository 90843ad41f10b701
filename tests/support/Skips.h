// Skips. Where every tool the tests use is installed (CI: QV_SKIPS_FAIL), a test that skips fails
// its run: a missing tool, permission or server there is a fault of the set-up. A test that skips
// for what the machine itself is (its processor, its file systems, its network) says so with
// QV_SKIP_ON_THIS_MACHINE, and that skip stands.
#pragma once

#include <gtest/gtest.h>

namespace QuorvaneTest {

// The start of such a skip's message.
inline constexpr char kMachineSkip[] = "not on this machine: ";

// Where skips fail: the build asks for it, or QV_SKIPS_FAIL is in the environment.
bool SkipsFail();

// The results printer then shows a failing skip as a failure: ctest takes any "[  SKIPPED ]" in a
// test's output as a skip, whatever its status.
void PrintFailingSkipsAsFailures();

// How many tests of this run skipped other than for the machine.
int FailingSkips();

}  // namespace QuorvaneTest

#define QV_SKIP_ON_THIS_MACHINE() GTEST_SKIP() << ::QuorvaneTest::kMachineSkip
