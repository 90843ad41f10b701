// What an operation does when it meets an object that is already there.
#pragma once

#include <cstdint>

#include "Quorvane/Sys/Containers.h"
#include "ScriptModel/InstallerStatus.h"

class ConflictResolution {
 public:
  static constexpr int32_t kWarn = 0;
  static constexpr int32_t kAlreadyInstalled = 1;
  static constexpr int32_t kReplace = 2;
  static constexpr int32_t kOverlayFolders = 3;

  ConflictResolution() = default;
  explicit ConflictResolution(int32_t value) : strategy(value) {}

  // "keyword" or "keyword/text"; a further "/" ends the text. Both fields are set either way; an
  // unknown keyword gives strategy 0 and an error quoting the whole value.
  InstallerStatus Parse(const char* value);
  // The status of writing a file over an existing one (path in "\" form).
  InstallerStatus ReplaceFile(const char* path, bool readOnly) const;

  int32_t strategy = kWarn;
  Quorvane::STL::String text;
};

// Replace, no text: for files the system itself owns.
extern const ConflictResolution ReplaceConflictResolution;
