// The fuzz targets of the archive library. Each takes one input, must never crash, hang or leak
// on any input, and traps when a result breaks a promise of the code under test. The libFuzzer
// programs (tests/fuzz/CMakeLists.txt) call one each; the normal test suite replays the
// committed corpora and every crash found so far through them (FuzzRegressions_test.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

// A broken promise: stop here so that the fuzzer keeps the input.
#define QV_FUZZ_CHECK(condition) \
  do {                           \
    if (!(condition)) __builtin_trap(); \
  } while (0)

namespace QuorvaneFuzz {

// Byte 0: mode (bit 0 imploded entry, bit 1 round trip of the rest through each compressor);
// bytes 1 to 3: the raw length expected, little-endian, at most 256 KiB; then the stored block.
int Decompress(const uint8_t* data, size_t size);
// A patch in memory: recognised, its transform read, its source checked and applied.
int PatchParse(const uint8_t* data, size_t size);
// Byte 0: the BET attribute bits kept (MD5, CRC32, file time, verify mark, patch mark); bytes
// 1 to 4: the HET's length, little-endian, modulo what follows; then the HET, then the BET.
int HetBetParse(const uint8_t* data, size_t size);

struct Target {
  const char* name;  // the corpus folder under tests/fuzz/corpus/ and tests/fuzz/regressions/
  int (*run)(const uint8_t* data, size_t size);
};

inline constexpr Target kTargets[] = {
    {"decompress", &Decompress},
    {"patch", &PatchParse},
    {"het_bet", &HetBetParse},
};

}  // namespace QuorvaneFuzz
