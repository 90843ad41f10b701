// "create_uninstall_data": writes the uninstall data, an XML file naming every file and folder
// the installation leaves on disk and the other changes an uninstaller undoes. The file is one of
// the conflict manager's planned objects: written under its working path, moved into place at the
// commit.
#pragma once

#include "Operations/FileOperation.h"
#include "Quorvane/Sys/Containers.h"
#include "ScriptModel/AttributeParser.h"

class CreateUninstallData : public FileOperation {
 public:
  static InstallerStatus Create(CreateUninstallData** out, AttributeList attributes);
  InstallerStatus Validate() override;
  InstallerStatus CalculateDiskSpaceAndInstallDuration() override;
  InstallerStatus ConflictCheck() override;
  InstallerStatus Execute() override;

 private:
  InstallerStatus SetPath(const char* value);

  Quorvane::STL::String path_;
};
