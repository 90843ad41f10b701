// Assertions of the component-version module: reported under the module's own source name, and
// execution goes on after the handler returns.
#pragma once

#include "Quorvane/Sys/Debug.h"

namespace Version {

inline constexpr const char* kVersionSourceFile = "Shared/Shared/Version/Version";

inline void VersionAssert(bool condition, const char* expression, int line) {
  if (!condition) Quorvane::Debug::AssertFailedNoMessage(expression, kVersionSourceFile, line);
}
inline void VersionAssertMessage(const char* expression, const char* message, int line) {
  Quorvane::Debug::AssertFailed(expression, message, kVersionSourceFile, line);
}

}  // namespace Version
