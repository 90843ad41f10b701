// The libFuzzer entry of one target; QV_FUZZ_ENTRY names its function.
#include "Quorvane/Sys/Log.h"
#include "fuzz/FuzzTargets.h"

// Repair attempts on damaged inputs would log every step into a file beside the program, and
// opening that log per line costs more than the rest of an input.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Quorvane::Log::SetSlotOption(0, Quorvane::Log::kOptionDisabled, 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return QuorvaneFuzz::QV_FUZZ_ENTRY(data, size);
}
