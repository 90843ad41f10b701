// The streaming HTTP download of a manifest text: a synchronous GET with a 3-second time-out,
// at most five attempts.
#pragma once

#include <cstdint>

#include "Quorvane/Sys/Containers.h"

namespace Quorvane::Streaming::Manifests {

bool DownloadManifestText(const char* url, STL::String* text, int32_t* result);

}  // namespace Quorvane::Streaming::Manifests
