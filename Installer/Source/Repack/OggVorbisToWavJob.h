// Converts an Ogg Vorbis file in memory into a WAV image of 16-bit PCM.
#pragma once

#include <cstdint>

#include "InstallerJob.h"

class OggVorbisToWavJob : public InstallerJob {
 public:
  // Slot 0: the Ogg Vorbis file.
  explicit OggVorbisToWavJob(uint32_t line) : InstallerJob(1, line) {}

  bool Execute() override;
  uint32_t GetType() const override { return InstallerJobType::kOggToWav; }
};
