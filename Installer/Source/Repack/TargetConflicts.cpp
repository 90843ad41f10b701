/*
 * Holds one process-wide pointer to the conflict manager in an atomic, so threads can set and
 * fetch it without a lock; it stays null until registration, and nothing here deletes it.
 */
#include "Repack/TargetConflicts.h"

#include <atomic>

#include "ScriptModel/TextUtilities.h"

namespace {
std::atomic<TargetConflicts*> gConflicts{nullptr};
}

void RegisterTargetConflicts(TargetConflicts* conflicts) { gConflicts.store(conflicts); }

TargetConflicts* GetTargetConflicts() { return gConflicts.load(); }

InstallerStatus NoConflictManagerError(const char* operation) {
  return InstallerStatus(InstallerStatus::kError,
                         FormatText("No conflict manager is registered. (%s)", operation),
                         Action(Action::kFileError, ""));
}
