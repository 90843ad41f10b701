// End of "multipass_install": registers the install log file with the conflict manager and
// reports the success line in the postflight pass.
#pragma once

#include "Operations/FileOperation.h"
#include "ScriptModel/AttributeParser.h"

class FinishInstall : public FileOperation {
 public:
  static InstallerStatus Create(FinishInstall** out, AttributeList attributes);
  InstallerStatus Validate() override;
  InstallerStatus ConflictCheck() override;
  InstallerStatus Execute() override;
  InstallerStatus Postflight() override;
};
