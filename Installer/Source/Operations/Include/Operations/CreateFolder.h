// "create_folder": plans, in the conflict-checking pass, a folder that must exist after its
// script pass; the conflict manager creates it. Touches no disk itself.
#pragma once

#include "ConflictManager/ConflictResolution.h"
#include "ConflictManager/UninstallInfo.h"
#include "Operations/FileOperation.h"
#include "ScriptModel/AttributeParser.h"

class CreateFolder : public FileOperation {
 public:
  static InstallerStatus Create(CreateFolder** out, AttributeList attributes);
  InstallerStatus Validate() override;
  InstallerStatus ConflictCheck() override;
  InstallerStatus Preflight() override;
  InstallerStatus Execute() override;

 private:
  InstallerStatus SetPath(const char* value);
  InstallerStatus SetConflict(const char* value);
  InstallerStatus SetUninstall(const char* value);
  InstallerStatus SetOptionMessage(const char* value);
  InstallerStatus SetGrantEveryone(const char* value);

  // Handed to the conflict manager by reference: they live as long as the operation list.
  ConflictResolution conflict_;
  Quorvane::STL::String path_;
  UninstallInfo uninstall_;
  bool grantEveryone_ = true;
};
