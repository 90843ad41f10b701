// Reading the text files of a patch archive whole, with a cap on their size: a damaged or hostile
// archive could claim any size for an entry.
#pragma once

#include <cstdint>

#include "Quorvane/Sys/Containers.h"
#include "ScriptModel/InstallerStatus.h"

namespace Quorvane::Vakra {
struct Archive;
}

// Far above any command or list file a patch carries.
inline constexpr uint64_t kMaxPatchTextBytes = 64ull << 20;

// The named file of the archive (every open archive, the disk first, when the archive is null)
// into text. A missing file is the archive reader's level-3 open error; a larger one than the cap,
// or one that cannot be read whole, a level-3 read error.
InstallerStatus ReadPatchText(const char* name, Quorvane::Vakra::Archive* archive, Quorvane::STL::String& text);
