// "launch_on_shutdown": a program, relative to the current target folder, that the installer
// starts when it quits; recorded only once the postflight pass reaches it.
#pragma once

#include "Operations/FileOperation.h"
#include "ScriptModel/AttributeParser.h"

class LaunchOnShutdown : public FileOperation {
 public:
  static InstallerStatus Create(LaunchOnShutdown** out, AttributeList attributes);
  InstallerStatus Validate() override;
  InstallerStatus Execute() override;
  InstallerStatus Postflight() override;

 private:
  InstallerStatus SetPath(const char* value);

  Quorvane::STL::String path_;
  bool skip_ = false;
};
