#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/EngineLogFolder.h"

// Exhaustion tests ask for impossible sizes: the allocator must see null, not a sanitizer report.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1:detect_leaks=1"; }
extern "C" const char* __ubsan_default_options() { return "print_stacktrace=1:halt_on_error=1"; }

namespace {

// In CI the set-up script installs every tool and server the tests use, so a test that skips for
// one of them has not run, and must not count as passed. Skips for facts of the machine (no
// second file system, no SHA instructions, ...) stay skips.
bool SkipsForAMissingTool(std::string reason) {
  for (char& c : reason) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  static const char* const kMissing[] = {"not installed", "missing", "not available", "no x server", "did not start",
                                         "does not start", "could not be made", "could not be started", "did not listen",
                                         "exited at start", "no opentracker", "no libtorrent", "no objcopy", "needs "};
  for (const char* words : kMissing) {
    if (reason.find(words) != std::string::npos) return true;
  }
  return false;
}

class SkipsFailInCI : public ::testing::EmptyTestEventListener {
 public:
  void OnTestPartResult(const ::testing::TestPartResult& result) override {
    if (result.skipped() && SkipsForAMissingTool(result.message() ? result.message() : "")) {
      std::fprintf(stderr, "[ SKIPPED IN CI ] a tool the set-up script installs is missing: %s\n", result.message());
      failed_ = true;
    }
  }
  bool Failed() const { return failed_; }

 private:
  bool failed_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Death tests fork; "threadsafe" re-executes the binary so threads of the parent do not matter.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  QuorvaneTest::KeepEngineLogsInTemporaryFolder();
  SkipsFailInCI* skips = nullptr;
  const char* ci = std::getenv("CI");
  if (ci != nullptr && ci[0] != '\0') {
    skips = new SkipsFailInCI;  // the listener list owns it
    ::testing::UnitTest::GetInstance()->listeners().Append(skips);
  }
  const int status = RUN_ALL_TESTS();
  return status != 0 || (skips != nullptr && skips->Failed()) ? 1 : 0;
}
