// The archive API as other subsystems use it: archive handles (the archive object's address),
// file handles, the last error and the settings. Finer-grained headers beside this one hold
// the library's internals.
#pragma once

#include "Quorvane/Vakra/Archive.h"
#include "Quorvane/Vakra/ZFileErrors.h"
#include "Quorvane/Vakra/ZFileSettings.h"
#include "Quorvane/Vakra/ZFileStream.h"

using ZFileArchive = Quorvane::Vakra::Archive;
