// The patch job's parameters: the name of the file being patched, for the patch library's messages.
#pragma once

#include "Quorvane/Sys/Containers.h"
#include "Quorvane/Sys/Job.h"

class PatchJobParams : public Quorvane::Jobs::JobData {
 public:
  explicit PatchJobParams(const char* fileName) : name(fileName ? fileName : "") {}

  Quorvane::STL::String name;
};
