// "remove_registry_key": deletes a value of the registry emulation in the postflight pass. The
// uninstall data carries the same element with the same attributes.
#pragma once

#include <cstdint>

#include "Operations/FileOperation.h"
#include "Quorvane/Sys/Containers.h"
#include "ScriptModel/AttributeParser.h"

class RemoveRegistryKey : public FileOperation {
 public:
  static InstallerStatus Create(RemoveRegistryKey** out, AttributeList attributes);
  InstallerStatus Validate() override;
  InstallerStatus Execute() override;
  InstallerStatus Postflight() override;

 private:
  InstallerStatus SetKey(const char* value);
  InstallerStatus SetValue(const char* value);
  InstallerStatus SetFlags(const char* value);
  InstallerStatus SetOptional(const char* value);

  Quorvane::STL::String keyName_;
  Quorvane::STL::String valueName_;
  int32_t hive_ = 0;
  bool optional_ = false;
};
