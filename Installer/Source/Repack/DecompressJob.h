// Decodes an entry's stored bytes, read earlier into memory, into the file's bytes: the archive library decodes the sectors from the copy, so the medium is read once.
#pragma once

#include <cstdint>

#include "InstallerJob.h"

class DecompressJob : public InstallerJob {
 public:
  // Slot 0: an HZFileJobData with a second handle of the entry, detached from its archive's stream; slot 1: the stored bytes.
  explicit DecompressJob(uint32_t line) : InstallerJob(2, line) {}

  bool Execute() override;
  uint32_t GetType() const override { return InstallerJobType::kDecompress; }
};
