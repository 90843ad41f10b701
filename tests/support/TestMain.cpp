#include <gtest/gtest.h>

#include "support/EngineLogFolder.h"
#include "support/Skips.h"

// Exhaustion tests ask for impossible sizes: the allocator must see null, not a sanitizer report.
// The leak checker's guess at where a loaded library's thread-local block begins is left off: it
// reads a block that lies 16 bytes into a page as having a header before it, and its tracer then
// scans that garbage range and crashes ("LeakSanitizer has encountered a fatal error") at the end
// of a good run. The block is an ordinary heap block, reached through glibc's own table.
extern "C" const char* __asan_default_options() {
  return "allocator_may_return_null=1:detect_leaks=1:intercept_tls_get_addr=0";
}
extern "C" const char* __ubsan_default_options() { return "print_stacktrace=1:halt_on_error=1"; }

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Death tests fork; "threadsafe" re-executes the binary so threads of the parent do not matter.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  QuorvaneTest::KeepEngineLogsInTemporaryFolder();
  const bool skipsFail = QuorvaneTest::SkipsFail();
  if (skipsFail) QuorvaneTest::PrintFailingSkipsAsFailures();
  const int status = RUN_ALL_TESTS();
  return status == 0 && skipsFail && QuorvaneTest::FailingSkips() > 0 ? 1 : status;
}
