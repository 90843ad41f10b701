// "install_directx": the graphics runtime of the desktop platform the game was made for. This
// platform has none to install, but the element still checks its attributes and, when neither
// streaming nor the installation files are there, asks the user whether to go on without them.
#pragma once

#include <cstdint>

#include "Operations/FileOperation.h"
#include "Quorvane/Sys/Containers.h"
#include "ScriptModel/AttributeParser.h"

class InstallDirectX : public FileOperation {
 public:
  static InstallerStatus Create(InstallDirectX** out, AttributeList attributes);
  InstallerStatus Validate() override;
  // What the validating pass kept, so that going on without the files is reported here.
  InstallerStatus Execute() override { return storedStatus_; }

  uint32_t MinimumMajor() const { return minimumMajor_; }
  uint32_t MinimumMinor() const { return minimumMinor_; }

 private:
  InstallerStatus SetMinimumVersion(const char* value);
  InstallerStatus SetVersionText(const char* value);
  InstallerStatus SetMediumTitle(const char* value);
  InstallerStatus SetMediumFile(const char* value);
  InstallerStatus SetMediumName(const char* value);
  // The installation files are next to the installer or on a medium.
  bool FindInstallationFiles() const;
  InstallerStatus AskToGoOnWithout();
  InstallerStatus RunInstaller();

  InstallerStatus storedStatus_;
  uint32_t minimumMajor_ = 0;
  uint32_t minimumMinor_ = 0;
  Quorvane::STL::String versionText_;
  Quorvane::STL::String mediumTitle_;
  Quorvane::STL::String mediumFile_;
  Quorvane::STL::String mediumName_;
};
