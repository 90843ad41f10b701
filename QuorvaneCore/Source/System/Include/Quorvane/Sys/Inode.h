// Canonical keys of paths: two ways of writing one file's path meet in one key. The key is the
// file API's textual absolute form in lower case (nothing is resolved through links), cached
// per path text for the life of the "Quorvane::Inode" module.
#pragma once

#include "Quorvane/Sys/Containers.h"

namespace Quorvane::Inode {

// Empty when no absolute form could be made (the next call tries again).
STL::String GetCanonicalPath(const STL::String& path);

// Frees the cache: the module's shutdown.
void FreeCache();

}  // namespace Quorvane::Inode
