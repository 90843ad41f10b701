// Applies a patch to a source file in memory, by the patch's type.
#pragma once

#include <cstdint>

#include "InstallerJob.h"

class PatchJob : public InstallerJob {
 public:
  // Slot 0: the source file (empty for patches that need none); slot 1: the patch; slot 2: the PatchJobParams.
  explicit PatchJob(uint32_t line) : InstallerJob(3, line) {}

  bool Execute() override;
  uint32_t GetType() const override { return InstallerJobType::kPatch; }
};
