// The repack target of loose files: each output becomes a file under the current target folder,
// written at the conflict manager's working path for the pass and moved into place after the
// execute pass. One output is open at a time; the write pool's single thread opens, writes and
// closes them in order.
#pragma once

#include <cstdint>

#include "LooseOutputFile.h"
#include "Repack/RepackTarget.h"

class FileTarget : public RepackTarget {
 public:
  static FileTarget* Create(const ConflictResolution& conflict, const UninstallInfo* uninstall);

  FileTarget(const ConflictResolution& conflict, const UninstallInfo* uninstall);
  ~FileTarget() override;

  bool IsUsable() override { return true; }
  InstallerStatus ConflictCheckFile(const char* outputName) override;
  InstallerStatus ConflictCheck() override { return InstallerStatus(); }
  OpenResult Open(const char* outputName, const char* sourceName, uint32_t size, const char* options,
                  uint32_t flags) override;
  InstallerStatus Write(System_Vakra::FileHandle* handle, const void* bytes, uint32_t count,
                        int64_t dataOffset) override;
  InstallerStatus Close(System_Vakra::FileHandle* handle) override;
  InstallerStatus Abort(System_Vakra::FileHandle* handle) override;
  // Waits while an application inside the output's path runs; a cancel ends the wait.
  InstallerStatus PreflightFile(const char* outputName) override;
  // Touches the bundle folder of a replaced "Info.plist".
  InstallerStatus PostflightFile(const char* outputName) override;
  InstallerStatus WithdrawFile(const char* outputName) override;
  InstallerStatus ReleaseTarget() override;
  float GetDurationFactor() override { return 1.0f; }
  float GetSizeFactor() override { return 1.0f; }

  // The installed-bytes share of an output: its size raised to a multiple of 4096 (32-bit).
  static uint32_t RoundedToBlocks(uint32_t bytes);
  // How often the preflight has walked the process list (once per pass that replaces files).
  static uint32_t ProcessListScans();
  // Type and creator codes from the options ("type_and_creator/TTTTCCCC" among key/value pairs);
  // false when the options name none.
  static bool ParseTypeAndCreator(const char* options, uint32_t& type, uint32_t& creator);

 protected:
  Quorvane::STL::String OutputPath(const char* outputName) const;

  LooseOutputFile file_;
  uint32_t bytesWritten_ = 0;
};
