// Deterministic sample inputs for codec tests and benchmarks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace QuorvaneTest {

std::vector<uint8_t> RandomBytes(size_t size, uint64_t seed);
// English-like words, punctuation and line breaks.
std::vector<uint8_t> TextBytes(size_t size, uint64_t seed);
// Records of small numbers, zero padding and repeated headers, as in game data files.
std::vector<uint8_t> StructuredBytes(size_t size, uint64_t seed);

}  // namespace QuorvaneTest
