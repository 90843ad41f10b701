// The libFuzzer entry of one target; QV_FUZZ_ENTRY names its function.
#include "fuzz/FuzzTargets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return QuorvaneFuzz::QV_FUZZ_ENTRY(data, size);
}
