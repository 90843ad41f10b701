/*
 * Sorts skipped tests into those the machine excuses, whose message begins with kMachineSkip, and
 * failing ones. FailingSkip makes that choice for a single test; the printer asks it as each test
 * ends, and FailingSkips sums it over the whole run for the closing summary and for the program's
 * exit status. PrintFailingSkipsAsFailures puts the printer in place of gtest's own and has to run
 * before the tests do.
 */
#include "support/Skips.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace QuorvaneTest {

namespace {

// With several skipped parts the last message wins; with none the result is empty.
std::string SkipReason(const testing::TestResult& result) {
  std::string why;
  for (int p = 0; p < result.total_part_count(); ++p) {
    if (result.GetTestPartResult(p).skipped()) why = result.GetTestPartResult(p).message();
  }
  return why;
}

// Skipped() is false for a test that also failed, so gtest's own failure count keeps that one.
// rfind from position 0 can match only at the start: "not on this machine: no IPv6" gives 0 and
// stands, while "no python" or an empty message gives npos and fails.
bool FailingSkip(const testing::TestInfo& test) {
  return test.should_run() && test.result()->Skipped() && SkipReason(*test.result()).rfind(kMachineSkip, 0) != 0;
}

// gtest's own printer, but a failing skip's line and the run's summary say "FAILED".
class SkipsFailPrinter final : public testing::TestEventListener {
 public:
  // Takes ownership of inner.
  explicit SkipsFailPrinter(testing::TestEventListener* inner) : inner_(inner) {}
  void OnTestProgramStart(const testing::UnitTest& unit) override { inner_->OnTestProgramStart(unit); }
  void OnTestIterationStart(const testing::UnitTest& unit, int iteration) override {
    inner_->OnTestIterationStart(unit, iteration);
  }
  void OnEnvironmentsSetUpStart(const testing::UnitTest& unit) override { inner_->OnEnvironmentsSetUpStart(unit); }
  void OnEnvironmentsSetUpEnd(const testing::UnitTest& unit) override { inner_->OnEnvironmentsSetUpEnd(unit); }
  void OnTestSuiteStart(const testing::TestSuite& suite) override { inner_->OnTestSuiteStart(suite); }
  void OnTestCaseStart(const testing::TestCase& suite) override { inner_->OnTestCaseStart(suite); }
  void OnTestStart(const testing::TestInfo& test) override { inner_->OnTestStart(test); }
  void OnTestDisabled(const testing::TestInfo& test) override { inner_->OnTestDisabled(test); }
  void OnTestPartResult(const testing::TestPartResult& part) override { inner_->OnTestPartResult(part); }
  void OnTestEnd(const testing::TestInfo& test) override {
    // The inner printer never hears of the end of a failing skip, as it would write the "[
    // SKIPPED ]" line that ctest looks for.
    if (!FailingSkip(test)) return inner_->OnTestEnd(test);
    std::printf("[  FAILED  ] %s.%s skipped (%s), where every tool is installed\n", test.test_suite_name(), test.name(),
                SkipReason(*test.result()).c_str());
    std::fflush(stdout);
  }
  void OnTestSuiteEnd(const testing::TestSuite& suite) override { inner_->OnTestSuiteEnd(suite); }
  void OnTestCaseEnd(const testing::TestCase& suite) override { inner_->OnTestCaseEnd(suite); }
  void OnEnvironmentsTearDownStart(const testing::UnitTest& unit) override { inner_->OnEnvironmentsTearDownStart(unit); }
  void OnEnvironmentsTearDownEnd(const testing::UnitTest& unit) override { inner_->OnEnvironmentsTearDownEnd(unit); }
  void OnTestIterationEnd(const testing::UnitTest& unit, int iteration) override {
    const int failing = FailingSkips();
    // The inner summary names skipped tests too, so a single failing skip replaces all of it.
    if (failing == 0) return inner_->OnTestIterationEnd(unit, iteration);
    std::printf("[==========] %d tests ran.\n[  FAILED  ] %d skipped where every tool is installed\n",
                unit.test_to_run_count(), failing);
    std::fflush(stdout);
  }
  void OnTestProgramEnd(const testing::UnitTest& unit) override { inner_->OnTestProgramEnd(unit); }

 private:
  std::unique_ptr<testing::TestEventListener> inner_;
};

}  // namespace

bool SkipsFail() {
#ifdef QV_SKIPS_FAIL
  return true;
#else
  // Being set is enough: an empty value or "0" counts as well.
  return std::getenv("QV_SKIPS_FAIL") != nullptr;
#endif
}

void PrintFailingSkipsAsFailures() {
  testing::TestEventListeners& listeners = testing::UnitTest::GetInstance()->listeners();
  // Release hands the printer over to us and clears the default, so a second call gets null and
  // does not wrap twice. Append then owns the wrapper.
  testing::TestEventListener* printer = listeners.Release(listeners.default_result_printer());
  if (printer != nullptr) listeners.Append(new SkipsFailPrinter(printer));
}

int FailingSkips() {
  const testing::UnitTest& unit = *testing::UnitTest::GetInstance();
  int failing = 0;
  for (int s = 0; s < unit.total_test_suite_count(); ++s) {
    const testing::TestSuite& suite = *unit.GetTestSuite(s);
    for (int t = 0; t < suite.total_test_count(); ++t) failing += FailingSkip(*suite.GetTestInfo(t));
  }
  return failing;
}

}  // namespace QuorvaneTest
