// How an uninstaller treats what an operation creates: remove it, leave it, remove it last, or
// remove a folder with everything in it (optionally after a message).
#pragma once

#include <cstdint>

#include "Quorvane/Sys/Containers.h"
#include "ScriptModel/InstallerStatus.h"

class UninstallInfo {
 public:
  static constexpr int32_t kNormal = 0;
  static constexpr int32_t kSkip = 1;
  static constexpr int32_t kDefer = 2;
  static constexpr int32_t kRecursive = 3;

  UninstallInfo() = default;
  explicit UninstallInfo(int32_t uninstallType) : type(uninstallType) {}

  // "normal", "skip", "defer" or "recursive" (case-sensitive); anything else gives type 0 and an
  // error quoting the value.
  InstallerStatus SetUninstallType(const char* value);
  InstallerStatus ValidateForFile() const;
  InstallerStatus ValidateForFolder() const;
  // The attribute text for the uninstall data ("" for normal).
  Quorvane::STL::String GetXMLAttributes() const;
  bool IsRecorded() const { return type != kSkip; }

  int32_t type = kNormal;
  Quorvane::STL::String option_message;
};

// Normal, no message: what the registry's unclaimed entries refer to.
extern const UninstallInfo DefaultUninstallInfo;
// Defer, no message: the uninstall data's own file.
extern const UninstallInfo DeferredUninstallInfo;
