// The folder part of a storage file's local path, made before the file is opened, and the
// file's own name made safe to open.
#pragma once

#include "Quorvane/Sys/Containers.h"

namespace Downloader {

// True when the path has no folder part or its folder exists or could be made with its parents.
bool MakeParentFolder(const Quorvane::STL::String& path);

// A symbolic link at path is removed (never what it points to), so that the file made there next
// is the download's own and nothing is written outside its folder through the link. False when a
// link is there and stays.
bool RemoveLinkAt(const Quorvane::STL::String& path);

}  // namespace Downloader
