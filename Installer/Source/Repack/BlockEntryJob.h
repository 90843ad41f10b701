// Passes stored bytes on unchanged, with the source entry attached, for a block-for-block copy between archives. Never fails.
#pragma once

#include <cstdint>

#include "InstallerJob.h"

class BlockEntryJob : public InstallerJob {
 public:
  // Slot 0: the read job's HZFileJobData; slot 1: the stored bytes.
  explicit BlockEntryJob(uint32_t line) : InstallerJob(2, line) {}

  bool Execute() override;
  uint32_t GetType() const override { return InstallerJobType::kBlockEntry; }
};
