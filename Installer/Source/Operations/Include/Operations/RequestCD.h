// "disc": the installation medium the operations inside it read from. The executing pass makes
// the medium's folder the current source path, asking the user to insert it when it is neither
// mounted nor copied next to the installer; a cancel stops the installation.
#pragma once

#include "Operations/FileOperation.h"
#include "ScriptModel/AttributeParser.h"

class RequestCD : public FileOperation {
 public:
  static InstallerStatus Create(RequestCD** out, AttributeList attributes);
  InstallerStatus Validate() override;
  InstallerStatus Preload() override;
  InstallerStatus Execute() override;

 private:
  InstallerStatus SetCheckFile(const char* value);
  InstallerStatus SetVolumeTitle(const char* value);
  InstallerStatus SetMediumName(const char* value);
  void UseMedium(const Quorvane::STL::String& folder) const;

  Quorvane::STL::String checkFile_;
  Quorvane::STL::String volumeTitle_;
  Quorvane::STL::String mediumName_;
};
