// Mounted volumes as the installer's media requests see them: a volume is a mount point, its name
// the last part of the mount folder.
#pragma once

#include "Quorvane/Sys/Containers.h"

// The folder of a mounted volume of that name (any volume for an empty name) on which the check
// file exists, with a trailing "/"; empty when none is mounted.
Quorvane::STL::String FindMountedVolume(const char* volumeName, const char* checkFile);
