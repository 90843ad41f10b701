// The downloader's INI settings: the server configuration file read into one map from
// "[Section]key" to value, keys compared without regard to case. The speed profiles look their
// keys up here ("[Downloader]minUploads").
//
// Line rules: lines are read 255 characters at a time (a longer line continues as the next one);
// every character below 32 is removed; empty lines and lines starting with ';' are skipped; a
// line starting with '[' becomes the current section, whole; any other line with '=' is a key
// (the text before the first '=') and its value (the rest), spaces kept, stored under the
// section followed by the key; the first occurrence of a key wins; other lines are ignored.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Quorvane/Sys/CaseInsensitive.h"
#include "Quorvane/Sys/Containers.h"

namespace Downloader {

using IniSettingsMap = Quorvane::STL::Map<Quorvane::STL::String, Quorvane::STL::String, Quorvane::STL::CaseInsensitive>;

class IniSettings {
 public:
  // Empties the map, then reads the file into it; false (the map empty) when it cannot be opened
  // or read.
  static bool Read(const char* path, IniSettingsMap& map);
  // The same over bytes in memory; the map is emptied first.
  static void Parse(const void* bytes, size_t size, IniSettingsMap& map);
};

// The key's value as a decimal number (leading blanks, a sign and digits; anything else gives 0,
// and values beyond 32 bits are clamped); -1 when the key is empty or absent.
int32_t GetIniInt(const IniSettingsMap& map, const char* key);

// The process-wide settings map, filled from the server configuration and copied into every
// session. Written on the main thread before sessions start.
IniSettingsMap& GetIniSettings();

}  // namespace Downloader
