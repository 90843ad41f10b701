// "add_remove_programs": an entry in the platform's list of installed programs (none on this
// platform); validating adds its removal to the uninstall data.
#pragma once

#include "Operations/FileOperation.h"
#include "Quorvane/Sys/Containers.h"
#include "ScriptModel/AttributeParser.h"

class CreateAddRemoveProgramsEntry : public FileOperation {
 public:
  static InstallerStatus Create(CreateAddRemoveProgramsEntry** out, AttributeList attributes);
  InstallerStatus Validate() override;
  InstallerStatus CalculateDiskSpaceAndInstallDuration() override;
  InstallerStatus Execute() override;
  InstallerStatus Postflight() override;

 private:
  InstallerStatus SetProduct(const char* value);
  InstallerStatus SetIconPath(const char* value);
  InstallerStatus SetUninstallerPath(const char* value);

  Quorvane::STL::String productName_;
  Quorvane::STL::String iconPath_;
  Quorvane::STL::String uninstallerPath_;
};
