// The write job's view of its destination: the repack target (not owned) and the output handle
// that the target's Open gave, which the target's Write and Close take. The record closes nothing.
#pragma once

#include <cstdint>

#include "Quorvane/Sys/Job.h"
#include "Quorvane/Vakra/FileHandle.h"
#include "ScriptModel/InstallerStatus.h"

class RepackTarget;

class RepackTargetData : public Quorvane::Jobs::JobData {
 public:
  explicit RepackTargetData(RepackTarget* target) : target_(target) {}

  RepackTarget* GetTarget() const { return target_; }
  System_Vakra::FileHandle* GetHandle() const { return handle_; }
  // The target's Open with creation flags 1024; the handle is kept even when the status is an
  // error (it is then not to be used).
  InstallerStatus OpenOutput(const char* outputName, const char* inputName, uint32_t size, const char* options);

 private:
  RepackTarget* target_;
  System_Vakra::FileHandle* handle_ = nullptr;
};
