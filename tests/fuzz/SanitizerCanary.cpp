// A libFuzzer program with one fault of each kind the fuzz runs must catch, each behind its own
// first byte: 'u' undefined behaviour, 'a' a heap overflow, 'l' a leak, 't' a broken promise.
// scripts/fuzz.sh runs it on each before fuzzing: the run must fail and leave the input behind,
// or the fuzz runs could not be trusted to report what they find.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fuzz/FuzzTargets.h"

extern "C" const char* __asan_default_options() { return "halt_on_error=1:detect_leaks=1"; }
extern "C" const char* __ubsan_default_options() { return "halt_on_error=1:print_stacktrace=1"; }

namespace {
volatile int gSink;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  switch (data[0]) {
    case 'u': {
      int value = INT32_MAX - 1 + data[1];  // a '0' or more overflows
      gSink = value + data[1];
      break;
    }
    case 'a': {
      auto* block = static_cast<uint8_t*>(std::malloc(size));
      std::memcpy(block, data, size);
      gSink = block[size + data[1] % 2];
      std::free(block);
      break;
    }
    case 'l': {
      auto* lost = static_cast<volatile uint8_t*>(std::malloc(size + data[1]));
      lost[0] = 1;
      gSink = lost[0];
      break;
    }
    case 't': QV_FUZZ_CHECK(data[1] != 't'); break;
    default: break;
  }
  return 0;
}
