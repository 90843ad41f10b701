// The process-wide pseudo-random number source for temporary names: two steps of a linear
// congruential generator per call, seeded once from the monotonic clock.
#pragma once

#include <cstdint>

// The upper 16 bits of one step, then the upper 16 bits of the next.
uint32_t NextRandom();
// For tests: the seed the next call starts from.
void SetRandomSeed(uint32_t seed);
