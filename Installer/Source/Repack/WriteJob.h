// Puts a file's stored bytes into the repack target: creates the output, gives it its
// attributes, writes, closes, and moves the install's progress bar by the operation's weight.
// Runs on the write pool's single thread, so the targets see one output at a time.
#pragma once

#include <cstdint>

#include "InstallerJob.h"
#include "ManagedBuffer.h"
#include "Quorvane/Sys/Containers.h"

class WriteJob : public InstallerJob {
 public:
  static constexpr uint32_t kNoSizeCheck = 0xFFFFFFFFu;

  // Slot 0: the RepackTargetData; slot 1: the stored bytes. A negative data offset means the
  // output has no fixed place in the target.
  WriteJob(const char* outputName, const char* inputName, const char* options, uint32_t line, float weight,
           uint32_t dataOffsetLow, int32_t dataOffsetHigh, uint32_t expectedStoredSize);

  bool Execute() override;
  uint32_t GetType() const override { return InstallerJobType::kWrite; }

  void AdvanceProgress();

 private:
  int64_t DataOffset() const;
  // Appends the run of the process's interleaved MD5 list that the data offset's low half keys;
  // returns the bytes appended.
  uint32_t AppendMD5Run(InstallerBuffer& bytes) const;

  Quorvane::STL::String outputName_;
  Quorvane::STL::String inputName_;
  Quorvane::STL::String options_;
  float weight_;
  uint32_t dataOffsetLow_;
  int32_t dataOffsetHigh_;
  uint32_t expectedStoredSize_;
};
