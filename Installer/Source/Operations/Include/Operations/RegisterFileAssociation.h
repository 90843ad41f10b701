// "register_file_association": stored, without effect on this platform.
#pragma once

#include "Operations/PlatformRegistration.h"
#include "Quorvane/Sys/Containers.h"
#include "ScriptModel/AttributeParser.h"

// Adds four texts and their setters to PlatformRegistration, whose Validate, Execute and
// Postflight return a default status without reading a field, so an element with attributes left
// out passes them too.
class RegisterFileAssociation : public PlatformRegistration {
 public:
  static InstallerStatus Create(RegisterFileAssociation** out, AttributeList attributes);

  Quorvane::STL::String extension, fileType, executable, iconIndex;

 private:
  InstallerStatus SetExtension(const char* value);
  InstallerStatus SetFileType(const char* value);
  InstallerStatus SetExecutable(const char* value);
  InstallerStatus SetIconIndex(const char* value);
};
