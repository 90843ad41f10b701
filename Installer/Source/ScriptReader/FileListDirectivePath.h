// The one attribute of the archive directives: "path", unexpanded.
#pragma once

#include "Quorvane/Sys/Containers.h"
#include "ScriptModel/AttributeParser.h"

// False with the status to return when the tag is refused (an unknown attribute, or no path, for
// which the missing text is the message); true with the parse status otherwise.
bool ReadDirectivePath(AttributeList attributes, const char* missingText, Quorvane::STL::String& path,
                       InstallerStatus& status);
