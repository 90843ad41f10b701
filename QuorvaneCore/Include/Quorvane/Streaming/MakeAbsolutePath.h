// The absolute form of a path through the file stack, with '/' separators.
#pragma once

#include "Quorvane/Sys/Containers.h"

namespace Quorvane::Streaming {

// Empty when the file stack gives no absolute form.
STL::String MakeAbsolutePath(const char* path);

}  // namespace Quorvane::Streaming
