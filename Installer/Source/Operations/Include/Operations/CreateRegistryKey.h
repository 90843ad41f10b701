// "registry_key": stores a number, a text, a path below the target folder or alias data of such a
// path in the registry emulation, in the postflight pass when the installation's files are in
// place; validating adds the matching "remove_registry_key" element to the uninstall data.
#pragma once

#include <cstdint>

#include "Operations/FileOperation.h"
#include "Quorvane/Sys/Containers.h"
#include "ScriptModel/AttributeParser.h"

class CreateRegistryKey : public FileOperation {
 public:
  static constexpr int32_t kKindNone = 0;
  static constexpr int32_t kKindString = 1;
  static constexpr int32_t kKindDword = 2;
  static constexpr int32_t kKindTargetPath = 3;
  static constexpr int32_t kKindTargetAlias = 4;

  static InstallerStatus Create(CreateRegistryKey** out, AttributeList attributes);
  InstallerStatus Validate() override;
  InstallerStatus CalculateDiskSpaceAndInstallDuration() override;
  InstallerStatus Execute() override;
  InstallerStatus Postflight() override;

  const Quorvane::STL::String& Text() const { return text_; }

 private:
  InstallerStatus SetKeyName(const char* value);
  InstallerStatus SetValueName(const char* value);
  InstallerStatus SetRegistryDestination(const char* value);
  InstallerStatus SetString(const char* value);
  InstallerStatus SetDword(const char* value);
  InstallerStatus SetTargetPath(const char* value);
  InstallerStatus SetTargetAlias(const char* value);
  InstallerStatus Warning(const char* format) const;

  Quorvane::STL::String keyName_;
  Quorvane::STL::String valueName_;
  int32_t hive_ = 0;
  Quorvane::STL::String text_;
  int32_t number_ = 0;
  int32_t kind_ = kKindNone;
};
