// Turns the inputs of one repack into its output in the current repack target. Each converter
// also says what a byte of input costs on disk and in time, how many inputs it takes and whether
// the runner must wait for background jobs before it runs.
#pragma once

#include <cstdint>

#include "Repack/RepackRecords.h"
#include "ScriptModel/InstallerJobController.h"
#include "ScriptModel/InstallerStatus.h"

class Converter {
 public:
  Converter() = default;
  virtual ~Converter();
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  static void* operator new(size_t size);
  static void operator delete(void* pointer);

  virtual InstallerStatus Repack(const RepackInputs& inputs, const RepackOutput& output, const RepackSizing& sizing) = 0;
  virtual int32_t GetJobSyncFlags() = 0;
  virtual float GetSizeFactor() { return 1.0f; }
  virtual float GetDurationFactor() { return 1.0f; }
  // One input by default.
  virtual bool AcceptsInputCount(int32_t count) { return count == 1; }
  // Asks the streaming layer to fetch an input ahead of time. The base has no streaming layer to
  // ask and says so.
  virtual InstallerStatus Preload(const char* path, const uint8_t md5[16],
                                  const InstallerJobController::ArchiveList& archives);
};
