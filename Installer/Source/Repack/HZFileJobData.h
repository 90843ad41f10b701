// Job data holding one open archive entry (or disk file); the last reference closes it.
#pragma once

#include "Quorvane/Sys/Job.h"
#include "Quorvane/Vakra/FileHandle.h"

class HZFileJobData : public Quorvane::Jobs::JobData {
 public:
  explicit HZFileJobData(System_Vakra::FileHandle* handle = nullptr) : handle(handle) {}
  ~HZFileJobData() override;

  System_Vakra::FileHandle* handle;
};
