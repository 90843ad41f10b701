// The folder part of a storage file's local path, made before the file is opened, and the
// file's own name made safe to open.
#pragma once

#include <cstdint>

#include "Quorvane/Sys/Containers.h"

namespace Downloader {

// After a failed file call: the calling thread's last error takes the system's error number
// (errno) when the file layer kept only a code of its own, so that the failure can name it.
void KeepSystemError();
// The system's error number in the calling thread's last error; EIO when it holds none.
int32_t LastSystemErrorNumber();

// True when the path has no folder part or its folder exists or could be made with its parents.
// name is the file's path inside the download: when the local path ends with it, what comes
// before is the save folder, taken as given, and each folder below it (named by the metainfo) is
// made as it stands: a symbolic link met there is removed, never followed, and a folder of the
// download's own made in its place.
bool MakeParentFolder(const Quorvane::STL::String& path, const Quorvane::STL::String& name);

// The folders of folder below given (the save folder as the user named it, taken as given) are
// the download's own: each is made as it stands, a symbolic link met there removed, never
// followed, and a folder made in its place. False when one cannot be made.
bool MakeOwnFolders(const Quorvane::STL::String& given, const Quorvane::STL::String& folder);

// A symbolic link at path is removed (never what it points to), so that the file made there next
// is the download's own and nothing is written outside its folder through the link. False when a
// link is there and stays.
bool RemoveLinkAt(const Quorvane::STL::String& path);

}  // namespace Downloader
