// The folder part of a storage file's local path, made before the file is opened.
#pragma once

#include "Quorvane/Sys/Containers.h"

namespace Downloader {

// True when the path has no folder part or its folder exists or could be made with its parents.
bool MakeParentFolder(const Quorvane::STL::String& path);

}  // namespace Downloader
