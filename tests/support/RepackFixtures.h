// Small pieces the repack tests and benchmarks share: the input and output records of one repack.
// Header-only so that benchmarks can use it too.
#pragma once

#include <string>

#include "Repack/RepackRecords.h"

namespace QuorvaneTest {

// The records of a repack of input 0 into the output name, without MD5s, on channel 0.
struct RepackRecordSet {
  RepackRecordSet(const char* input, const char* outputName) : name(outputName) { paths[0] = input; }
  RepackInputs Inputs() { return RepackInputs{paths, channels, md5s}; }
  RepackOutput Output(RepackTarget* target, uint32_t expected = kNoRepackSize) {
    return RepackOutput{expected, target, &name, &options};
  }

  Quorvane::STL::String paths[kRepackInputCount];
  int32_t channels[kRepackInputCount] = {};
  uint8_t md5s[kRepackInputCount][16] = {};
  Quorvane::STL::String name;
  Quorvane::STL::String options;
};

}  // namespace QuorvaneTest
