// Reads an entry's stored bytes, as they lie in the archive, into memory: the only job that
// touches the source medium. A failed read is retried once, then again each time the user
// supplies the installer medium, for at most a minute after the first retry.
#pragma once

#include <cstdint>

#include "InstallerJob.h"

class ReadJob : public InstallerJob {
 public:
  // Slot 0: an HZFileJobData whose handle reads stored bytes.
  explicit ReadJob(uint32_t line) : InstallerJob(1, line) {}

  bool Execute() override;
  uint32_t GetType() const override { return InstallerJobType::kRead; }

  // True when the user supplied the medium; then the archive's container must be reopened.
  static bool RequestInstallerMedia(bool* reopen);
};
