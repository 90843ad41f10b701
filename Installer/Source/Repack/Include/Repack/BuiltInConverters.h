// The seven converters of the repack element, one per type word. Five hand their inputs to a work
// order on the job pools; "emptyfile" and "deletemarker" write at once, after every queued job.
#pragma once

#include "Repack/Converter.h"

// Job-sync flags: the runner waits after the launch (job-based) or before the run (direct).
inline constexpr int32_t kJobBasedSyncFlags = 1;
inline constexpr int32_t kDirectSyncFlags = 2;

class PassthroughConverter : public Converter {
 public:
  InstallerStatus Repack(const RepackInputs& inputs, const RepackOutput& output, const RepackSizing& sizing) override;
  int32_t GetJobSyncFlags() override { return kJobBasedSyncFlags; }
};

class VakraCopyConverter : public Converter {
 public:
  InstallerStatus Repack(const RepackInputs& inputs, const RepackOutput& output, const RepackSizing& sizing) override;
  int32_t GetJobSyncFlags() override { return kJobBasedSyncFlags; }
  float GetDurationFactor() override { return 0.2f; }
};

class OggConverter : public Converter {
 public:
  InstallerStatus Repack(const RepackInputs& inputs, const RepackOutput& output, const RepackSizing& sizing) override;
  int32_t GetJobSyncFlags() override { return kJobBasedSyncFlags; }
  float GetSizeFactor() override { return 1.9f; }
  float GetDurationFactor() override { return 18.0f; }
};

class CopyPatchConverter : public Converter {
 public:
  InstallerStatus Repack(const RepackInputs& inputs, const RepackOutput& output, const RepackSizing& sizing) override;
  int32_t GetJobSyncFlags() override { return kJobBasedSyncFlags; }
};

class DeleteMarkerConverter : public Converter {
 public:
  InstallerStatus Repack(const RepackInputs& inputs, const RepackOutput& output, const RepackSizing& sizing) override;
  int32_t GetJobSyncFlags() override { return kDirectSyncFlags; }
  bool AcceptsInputCount(int32_t count) override { return count == 0; }
};

class EmptyFileConverter : public Converter {
 public:
  InstallerStatus Repack(const RepackInputs& inputs, const RepackOutput& output, const RepackSizing& sizing) override;
  int32_t GetJobSyncFlags() override { return kDirectSyncFlags; }
  bool AcceptsInputCount(int32_t count) override { return count == 0; }
};

// Registers the type words of the converters built here and of "patch" (PatchConverter.h).
void RegisterBuiltInConverters();
