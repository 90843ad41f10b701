// Path joining for the module: the core's JoinPath, refusing results that would not fit instead
// of cutting them (a cut path names some other file).
#pragma once

#include "Quorvane/Sys/Containers.h"

namespace Version {

inline constexpr unsigned kPathCapacity = 1025;

// dir, one separator, then name; false (out empty) when the result would not fit.
bool JoinPathText(const char* dir, const char* name, Quorvane::STL::String& out);

}  // namespace Version
