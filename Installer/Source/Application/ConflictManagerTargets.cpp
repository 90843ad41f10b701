/*
 * Implements the target conflicts interface on top of the global conflict manager, so that callers
 * can add, withdraw and look up files per pass through the interface alone.
 */
#include "Application/ConflictManagerTargets.h"

#include "ConflictManager/ConflictManager.h"

// GetObjectTypeAtPass returns the manager's number as it is, so a renumbering on either side must
// stop the build.
static_assert(TargetConflicts::kNothing == ConflictManager::kTypeNothing &&
                  TargetConflicts::kFile == ConflictManager::kTypeFile &&
                  TargetConflicts::kFolder == ConflictManager::kTypeFolder,
              "object types are passed through unchanged");

// A null uninstall selects the default uninstall information. The strategy and text are copied
// into the manager's own resolution type.
InstallerStatus ConflictManagerTargets::AddFileOrWarn(int32_t pass, const char* path, const UninstallInfo* uninstall,
                                                      const TargetConflictResolution& conflict, bool optional) {
  ConflictResolution resolution(conflict.strategy);
  resolution.text = conflict.text;
  return GetConflictManager().AddFileOrWarn(pass, path, uninstall != nullptr ? *uninstall : DefaultUninstallInfo,
                                            resolution, optional);
}

Quorvane::STL::String ConflictManagerTargets::GetWorkingPath(int32_t pass, const char* path) {
  return GetConflictManager().GetWorkingPath(pass, path);
}

int ConflictManagerTargets::GetObjectTypeAtPass(int32_t pass, const char* path) {
  return GetConflictManager().GetObjectTypeAtPass(pass, path);
}

InstallerStatus ConflictManagerTargets::WithdrawFile(int32_t pass, const char* path) {
  return GetConflictManager().WithdrawFile(pass, path);
}

void RegisterConflictManagerTargets() {
  static ConflictManagerTargets targets;
  RegisterTargetConflicts(&targets);
}
