// The description of one patch work order, read by the patch set-up job: the inputs, the output
// and its sizing, copied from the repack's records (the options text is the operation's own, which
// outlives its jobs).
#pragma once

#include <array>
#include <cstdint>

#include "Quorvane/Sys/Containers.h"
#include "Quorvane/Sys/Job.h"

namespace Quorvane::Vakra {
struct Archive;
}
class RepackTarget;

class PatchSetupData : public Quorvane::Jobs::JobData {
 public:
  static constexpr int kInputs = 8;
  using MD5 = std::array<uint8_t, 16>;

  PatchSetupData(const int32_t* channels, const Quorvane::STL::String* names, const MD5* md5s, int32_t patchIndex,
                 RepackTarget* target, const char* outputName, const Quorvane::STL::String* options, float weight,
                 uint32_t expectedStoredSize, int64_t dataOffset, Quorvane::Vakra::Archive* sourceArchive);

  std::array<int32_t, kInputs> channels{};
  std::array<Quorvane::STL::String, kInputs> names;
  std::array<MD5, kInputs> md5s{};
  int32_t patchIndex;
  RepackTarget* target;
  Quorvane::STL::String outputName;
  const Quorvane::STL::String* options;
  float weight;
  int64_t dataOffset;
  uint32_t expectedStoredSize;
  Quorvane::Vakra::Archive* sourceArchive;
};
