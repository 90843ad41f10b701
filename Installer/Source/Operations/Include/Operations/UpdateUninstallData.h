// "update_uninstall_data": rewrites the uninstall data already at its path so that it also covers
// this installation. Nothing there at the start of the pass: nothing to do. A rewrite that fails
// is a warning, and the planned replacement then holds the old file's bytes unchanged.
#pragma once

#include "Operations/FileOperation.h"
#include "Quorvane/Sys/Containers.h"
#include "ScriptModel/AttributeParser.h"

class UpdateUninstallData : public FileOperation {
 public:
  static InstallerStatus Create(UpdateUninstallData** out, AttributeList attributes);
  InstallerStatus Validate() override;
  InstallerStatus CalculateDiskSpaceAndInstallDuration() override;
  InstallerStatus ConflictCheck() override;
  InstallerStatus Execute() override;

 private:
  InstallerStatus SetPath(const char* value);

  Quorvane::STL::String path_;
  bool nothingToUpdate_ = false;
};
