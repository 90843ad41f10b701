// The name an archive shows in messages: the path it was opened with.
#pragma once

#include "Quorvane/Sys/Containers.h"

namespace Quorvane::Vakra {
struct Archive;
}

// "<any>" for a null archive, "<unknown>" when its name cannot be had.
Quorvane::STL::String GetArchiveDisplayName(Quorvane::Vakra::Archive* archive);
