// The base of every install script operation. The operation list calls one virtual operation per
// pass; a class overrides the passes in which it has something to do and inherits a default that
// succeeds for the others. The calculating pass gathers the two numbers the base carries.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ScriptModel/InstallerStatus.h"

class FileOperation {
 public:
  // GetJobSyncFlags bits: wait for every background job before the operation begins, and after it
  // executed. An operation answering neither lets its jobs run on under the following operations.
  static constexpr int32_t kWaitBefore = 2;
  static constexpr int32_t kWaitAfter = 4;

  FileOperation();
  virtual ~FileOperation();
  FileOperation(const FileOperation&) = delete;
  FileOperation& operator=(const FileOperation&) = delete;

  // Operations live in the core allocator, as every long-lived installer object does.
  static void* operator new(size_t size);
  static void operator delete(void* pointer);

  virtual InstallerStatus Validate() = 0;
  // Sets DurationWeight and DiskBytes; the default leaves both at 0.
  virtual InstallerStatus CalculateDiskSpaceAndInstallDuration();
  virtual InstallerStatus ConflictCheck();
  virtual InstallerStatus Preflight();
  // No pass calls it.
  virtual InstallerStatus Preload();
  // Opens the operation's progress range at the cursor, as wide as its weight, moves the cursor on
  // and sets the flag; the pass pops the range afterwards when the flag is set.
  virtual void BeginProgress(bool& opened);
  // No pass calls it.
  virtual void CountOperation();
  virtual InstallerStatus Execute() = 0;
  virtual InstallerStatus Postflight();
  virtual int32_t GetJobSyncFlags();

  // Estimated share of the install time; the calculating pass scales the weights of a list to add
  // up to 1.
  float DurationWeight = 0;
  // Bytes the operation adds to the installation.
  uint32_t DiskBytes = 0;
};
