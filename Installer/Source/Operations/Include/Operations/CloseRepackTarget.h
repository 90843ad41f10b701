// End of "repack_into": releases the installer state's current repack target in every pass that
// has one open.
#pragma once

#include "Operations/FileOperation.h"
#include "ScriptModel/AttributeParser.h"

class CloseRepackTarget : public FileOperation {
 public:
  static InstallerStatus Create(CloseRepackTarget** out, AttributeList attributes);
  InstallerStatus Validate() override;
  InstallerStatus CalculateDiskSpaceAndInstallDuration() override;
  InstallerStatus ConflictCheck() override;
  InstallerStatus Preflight() override;
  InstallerStatus Preload() override;
  InstallerStatus Execute() override;
  InstallerStatus Postflight() override;
  // No wait before: a failed job would keep the block's end from running and leave its target
  // open. The target's release waits for the jobs itself and reports their failures.
  int32_t GetJobSyncFlags() override;

 private:
  static InstallerStatus Close();
};
