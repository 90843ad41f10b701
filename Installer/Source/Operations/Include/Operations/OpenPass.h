// "pass": numbers the script passes. Every pass walk starts at 0 and each "pass" element adds 1,
// so the operations after the n-th one see index n in all six passes.
#pragma once

#include "Operations/FileOperation.h"
#include "ScriptModel/AttributeParser.h"

class OpenPass : public FileOperation {
 public:
  static InstallerStatus Create(OpenPass** out, AttributeList attributes);
  InstallerStatus Validate() override;
  InstallerStatus CalculateDiskSpaceAndInstallDuration() override;
  InstallerStatus ConflictCheck() override;
  InstallerStatus Preflight() override;
  InstallerStatus Preload() override;
  InstallerStatus Execute() override;
  InstallerStatus Postflight() override;

 private:
  static InstallerStatus NextPass();
};
