// Script paths joined to the folder they are relative to. A path given relative to a folder may
// not be absolute and may not climb out of it with ".."; the joined path is canonicalised after
// symbol expansion, so what an operation touches is what its message names.
#pragma once

#include "Quorvane/Sys/Containers.h"
#include "ScriptModel/InstallerStatus.h"

// Ok and the joined path ("\" form); an empty folder takes the path as written, canonicalised.
// Otherwise a level 3 status naming the path and the caller ("Class::Method").
InstallerStatus JoinScriptPath(const Quorvane::STL::String& folder, const Quorvane::STL::String& path,
                               const char* caller, Quorvane::STL::String& out);
