// The libFuzzer entry of one target; QV_FUZZ_ENTRY names its function.
#include "Quorvane/Sys/Log.h"
#include "fuzz/FuzzTargets.h"
#include "fuzz/targets/Scratch.h"

// Every sanitizer finding ends the run with a stack, so that libFuzzer keeps the input.
extern "C" const char* __asan_default_options() { return "halt_on_error=1:detect_leaks=1"; }
extern "C" const char* __ubsan_default_options() { return "halt_on_error=1:print_stacktrace=1"; }

// Repair attempts on damaged inputs would log every step into a file beside the program, and
// opening that log per line costs more than the rest of an input.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Quorvane::Log::SetSlotOption(0, Quorvane::Log::kOptionDisabled, 1);
  QuorvaneFuzz::ScratchFolder();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return QuorvaneFuzz::RunInScratch(&QuorvaneFuzz::QV_FUZZ_ENTRY, data, size);
}
