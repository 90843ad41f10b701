// "pad_install_size": megabytes added to the space the installation says it needs.
#pragma once

#include "Operations/FileOperation.h"
#include "ScriptModel/AttributeParser.h"

// Holds the script's padding in one number for the passes; megabytes_ starts as kNotGiven, so an
// absent attribute can be told from a given 0.
class PadInstallSize : public FileOperation {
 public:
  // The largest uint32_t, far above kMostMegabytes.
  static constexpr uint32_t kNotGiven = 4294967295u;
  static constexpr uint32_t kMostMegabytes = 4000;

  static InstallerStatus Create(PadInstallSize** out, AttributeList attributes);
  InstallerStatus Validate() override;
  InstallerStatus CalculateDiskSpaceAndInstallDuration() override;
  InstallerStatus Execute() override;

 private:
  InstallerStatus SetMegabytes(const char* value);

  uint32_t megabytes_ = kNotGiven;
};
