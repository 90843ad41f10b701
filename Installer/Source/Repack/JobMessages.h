// The names that the jobs' failure texts show: the entry's stream name in "/" form, and the disk
// it lies on (the root of a path, "<unknown>" for a relative one).
#pragma once

#include "Quorvane/Sys/Containers.h"
#include "Quorvane/Vakra/FileHandle.h"
#include "ScriptModel/InstallerStatus.h"

Quorvane::STL::String JobFileName(System_Vakra::FileHandle* handle);
// The root of the stream name.
Quorvane::STL::String JobFileDisk(System_Vakra::FileHandle* handle);
// The root of the name of the archive the entry belongs to.
Quorvane::STL::String JobArchiveDisk(System_Vakra::FileHandle* handle);

// Level 3, Action 108: the localized format with the calling thread's last error code, the file
// name and the disk.
InstallerStatus JobMediaError(const char* format, System_Vakra::FileHandle* handle,
                              const Quorvane::STL::String& disk);
