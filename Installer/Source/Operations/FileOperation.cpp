/*
 * Supplies the defaults an operation inherits for the passes it does not override: each succeeds
 * and changes nothing. Allocation, progress and job waiting are shared here too.
 */
#include "Operations/FileOperation.h"

#include "Quorvane/Sys/Memory.h"
#include "ScriptModel/InstallerJobController.h"
#include "ScriptModel/ProgressStack.h"

FileOperation::FileOperation() = default;

FileOperation::~FileOperation() = default;

// Must stay paired with the operator delete below, as both use the core allocator.
void* FileOperation::operator new(size_t size) { return QV_ALLOC(size); }

void FileOperation::operator delete(void* pointer) { Quorvane::Memory::Free(pointer); }

InstallerStatus FileOperation::CalculateDiskSpaceAndInstallDuration() { return InstallerStatus(); }

InstallerStatus FileOperation::ConflictCheck() { return InstallerStatus(); }

InstallerStatus FileOperation::Preflight() { return InstallerStatus(); }

InstallerStatus FileOperation::Preload() { return InstallerStatus(); }

void FileOperation::BeginProgress(bool& opened) {
  ProgressStack& progress = GetProgressStack();
  // Read before the push, so range and new cursor share one start: at 0.25 with weight 0.5 the
  // cursor moves to 0.75.
  float cursor = progress.GetCursor();
  progress.Push(cursor, DurationWeight);
  opened = true;
  progress.SetCursor(cursor + DurationWeight);
}

void FileOperation::CountOperation() { ++GetInstallerState().ExecutedOperationCount; }

InstallerStatus FileOperation::Postflight() { return InstallerStatus(); }

int32_t FileOperation::GetJobSyncFlags() { return kWaitBefore; }
