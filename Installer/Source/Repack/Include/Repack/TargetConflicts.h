// What the repack targets need of the conflict manager: registering a file a pass creates, the
// working path a file has during a pass, and what a path held at the start of a pass. The
// installer application registers the conflict manager at start-up; until then every call
// fails, so no output is ever written outside the manager's plan.
#pragma once

#include <cstdint>

#include "Quorvane/Sys/Containers.h"
#include "ScriptModel/InstallerStatus.h"
#include "ScriptModel/RepackTarget.h"

class TargetConflicts {
 public:
  static constexpr int kNothing = 0;
  static constexpr int kFile = 1;
  static constexpr int kFolder = 2;

  virtual ~TargetConflicts() = default;
  virtual InstallerStatus AddFileOrWarn(int32_t pass, const char* path, const UninstallInfo* uninstall,
                                        const TargetConflictResolution& conflict, bool optional) = 0;
  virtual Quorvane::STL::String GetWorkingPath(int32_t pass, const char* path) = 0;
  virtual int GetObjectTypeAtPass(int32_t pass, const char* path) = 0;
  // Gives up the file a pass planned to create: its placeholder goes, the old file stays.
  virtual InstallerStatus WithdrawFile(int32_t pass, const char* path) = 0;
};

// Null removes the registration.
void RegisterTargetConflicts(TargetConflicts* conflicts);
// The registered implementation, or null.
TargetConflicts* GetTargetConflicts();
// The error of a target call made while no conflict manager is registered.
InstallerStatus NoConflictManagerError(const char* operation);
