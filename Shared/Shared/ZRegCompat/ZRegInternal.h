// Pieces of the registry emulation below its public functions.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Quorvane/Sys/Containers.h"

namespace ZReg {

enum class ReadResult { kRead, kMissing, kFailed };

// The whole file, when it exists and can be read (at most kMaxPreferenceFile bytes).
inline constexpr size_t kMaxPreferenceFile = 64u << 20;
ReadResult ReadPreferenceFile(const char* path, Quorvane::STL::Vector<uint8_t>& out);
// Creates the folder (and its parents), writes the bytes to a temporary sibling, syncs it and
// renames it over the path. False (the old file untouched) when any step fails.
bool ReplacePreferenceFile(const char* path, const Quorvane::STL::String& bytes);
// The path as a file already there spells it (names are case-insensitive), else as given.
Quorvane::STL::String ExistingSpelling(const char* path);
// Deletes "com.quorvane.<name>.prefs[.commit].<pid>.<counter>.tmp" files in the folder whose
// process no longer runs.
void RemoveStaleTemporaries(const char* folder);
// Removes the file; true also when it was not there.
bool RemovePreferenceFile(const char* path);

// Alias data: a small record of a path's device, inode and absolute form.
bool MakeAliasData(const char* path, Quorvane::STL::Vector<uint8_t>& out);
bool ResolveAliasData(const uint8_t* data, size_t size, Quorvane::STL::String& path);

}  // namespace ZReg
