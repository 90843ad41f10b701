// The archive API as other subsystems use it: archive handles (the archive object's address),
// opening, reading, creating and changing archives and their files, file handles, the last error
// and the settings. Finer-grained headers beside this one hold
// the library's internals.
#pragma once

#include "Quorvane/Vakra/Archive.h"
#include "Quorvane/Vakra/ArchiveChanges.h"
#include "Quorvane/Vakra/Attributes.h"
#include "Quorvane/Vakra/FileLookup.h"
#include "Quorvane/Vakra/ZFileArchiveServices.h"
#include "Quorvane/Vakra/ZFileAuthenticate.h"
#include "Quorvane/Vakra/ZFileCopy.h"
#include "Quorvane/Vakra/ZFileErrors.h"
#include "Quorvane/Vakra/ZFileFiles.h"
#include "Quorvane/Vakra/ZFileOpen.h"
#include "Quorvane/Vakra/ZFileRead.h"
#include "Quorvane/Vakra/ZFileSettings.h"
#include "Quorvane/Vakra/ZFileStream.h"

using ZFileArchive = Quorvane::Vakra::Archive;
