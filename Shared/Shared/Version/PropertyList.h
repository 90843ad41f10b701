// Reads the string values of the top-level dictionary of an XML property list. Property lists
// come from installed bundles, so they are outside input: size and depth are capped.
#pragma once

#include "Quorvane/Sys/Containers.h"

namespace Version {

using PropertyStrings = Quorvane::STL::Map<Quorvane::STL::String, Quorvane::STL::String>;

inline constexpr uint32_t kMaxPropertyListBytes = 1u << 20;
inline constexpr int kMaxPropertyListDepth = 64;

// Keys whose value is a <string> of the root <dict>; other values are left out. False when the
// text is not well-formed XML, is nested too deeply, or has no <plist><dict> root.
bool ParsePropertyListStrings(const char* text, size_t length, PropertyStrings& out);
// The same for a file; false when it is missing, too large or unreadable.
bool ReadPropertyListFile(const char* path, PropertyStrings& out);

}  // namespace Version
