// Encodes a file's bytes into the stored form of an archive entry through a compressor entry the
// target opened, and stores them unencoded instead when encoding would make them larger.
#pragma once

#include <cstdint>

#include "InstallerJob.h"

class CompressJob : public InstallerJob {
 public:
  // Slot 0: an HZFileJobData with the compressor; slot 1: the file's bytes.
  explicit CompressJob(uint32_t line) : InstallerJob(2, line) {}

  bool Execute() override;
  uint32_t GetType() const override { return InstallerJobType::kCompress; }
};
