// Where an installer data file lives inside an archive: the product's locale folder is preferred
// over the global one, and the folder of every product over the product's own.
#pragma once

#include "Quorvane/Sys/Containers.h"

namespace Quorvane::Vakra {
struct Archive;
}

// The in-archive path of the first candidate that exists; empty when none does.
Quorvane::STL::String FindInstallerDataFile(Quorvane::Vakra::Archive* archive, const char* name);
