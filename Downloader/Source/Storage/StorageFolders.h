// The folder part of a storage file's local path, made before the file is opened, and the
// file's own name made safe to open.
#pragma once

#include "Quorvane/Sys/Containers.h"

namespace Downloader {

// True when the path has no folder part or its folder exists or could be made with its parents.
// name is the file's path inside the download: when the local path ends with it, what comes
// before is the save folder, taken as given, and each folder below it (named by the metainfo) is
// made as it stands: a symbolic link met there is removed, never followed, and a folder of the
// download's own made in its place.
bool MakeParentFolder(const Quorvane::STL::String& path, const Quorvane::STL::String& name);

// A symbolic link at path is removed (never what it points to), so that the file made there next
// is the download's own and nothing is written outside its folder through the link. False when a
// link is there and stays.
bool RemoveLinkAt(const Quorvane::STL::String& path);

}  // namespace Downloader
