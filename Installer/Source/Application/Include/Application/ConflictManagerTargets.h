// The process's conflict manager behind the interface the repack targets ask. The repack pipeline
// sits beside the conflict manager, not above it, so the application, which stands over both,
// joins them.
#pragma once

#include "Repack/TargetConflicts.h"

class ConflictManagerTargets final : public TargetConflicts {
 public:
  // A target without uninstall info plans its outputs with the default one.
  InstallerStatus AddFileOrWarn(int32_t pass, const char* path, const UninstallInfo* uninstall,
                                const TargetConflictResolution& conflict, bool optional) override;
  Quorvane::STL::String GetWorkingPath(int32_t pass, const char* path) override;
  int GetObjectTypeAtPass(int32_t pass, const char* path) override;
  InstallerStatus WithdrawFile(int32_t pass, const char* path) override;
};

// Registers the one ConflictManagerTargets of the process with the repack pipeline.
void RegisterConflictManagerTargets();
