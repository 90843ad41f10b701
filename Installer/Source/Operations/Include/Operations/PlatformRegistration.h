// Script elements that register the game with another platform's shell (file types, games
// list, firewall). They are read and stored so that scripts holding them load and run; on this
// platform no pass does anything with them.
#pragma once

#include "Operations/FileOperation.h"

class PlatformRegistration : public FileOperation {
 public:
  InstallerStatus Validate() override { return InstallerStatus(); }
  InstallerStatus ConflictCheck() override { return InstallerStatus(); }
  InstallerStatus Preflight() override { return InstallerStatus(); }
  InstallerStatus Execute() override { return InstallerStatus(); }
  InstallerStatus Postflight() override { return InstallerStatus(); }
};
