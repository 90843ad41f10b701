// Small pieces the repack tests and benchmarks share: a conflict manager stand-in whose working
// paths are the final paths (or the paths with a suffix), and the input and output records of one
// repack. Header-only so that benchmarks can use it too.
#pragma once

#include <string>

#include "Repack/RepackRecords.h"
#include "Repack/TargetConflicts.h"

namespace QuorvaneTest {

class DirectConflicts final : public TargetConflicts {
 public:
  explicit DirectConflicts(std::string workingSuffix = "") : suffix_(std::move(workingSuffix)) {}
  InstallerStatus AddFileOrWarn(int32_t, const char* path, const UninstallInfo*, const TargetConflictResolution&,
                                bool) override {
    registered = path;
    return InstallerStatus();
  }
  Quorvane::STL::String GetWorkingPath(int32_t, const char* path) override {
    return Quorvane::STL::String(path) + suffix_.c_str();
  }
  int GetObjectTypeAtPass(int32_t, const char*) override { return kNothing; }
  InstallerStatus WithdrawFile(int32_t, const char*) override { return InstallerStatus(); }

  std::string registered;

 private:
  std::string suffix_;
};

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
