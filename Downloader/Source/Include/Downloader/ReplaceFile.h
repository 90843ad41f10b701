// Replacing a small file's contents in one step: a reader sees the old file or the new one, never
// a part of either.
#pragma once

#include "Quorvane/Sys/Containers.h"

namespace Downloader {

// Writes bytes to a fresh sibling of path, flushes it and renames it over path; the sibling is
// removed on failure, which leaves path as it was.
bool ReplaceFileContents(const Quorvane::STL::String& path, const Quorvane::STL::String& bytes);

}  // namespace Downloader
