// The arguments a printf format takes, as a short signature: 'i' for an int-sized number or
// character, 'q' for a 64-bit number, 'd' for a double, 's' for a text. Localized texts arrive as
// data; one is used as a format only when its signature is the one its caller passes.
#pragma once

#include <cstdint>

#include "Quorvane/Sys/Containers.h"

namespace Downloader {

// False for what the callers never pass: positional or unknown conversions, %n, %p, long
// doubles, wide texts, and a '%' at the end.
bool FormatSignature(const char* format, Quorvane::STL::String* signature);

}  // namespace Downloader
