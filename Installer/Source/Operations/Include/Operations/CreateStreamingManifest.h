// "create_streaming_manifest": writes the streaming manifest into the installation, planned with
// the conflict manager like any other file.
#pragma once

#include "ConflictManager/ConflictResolution.h"
#include "ConflictManager/UninstallInfo.h"
#include "Operations/FileOperation.h"
#include "Quorvane/Sys/Containers.h"
#include "ScriptModel/AttributeParser.h"

class CreateStreamingManifest : public FileOperation {
 public:
  static InstallerStatus Create(CreateStreamingManifest** out, AttributeList attributes);
  InstallerStatus Validate() override;
  InstallerStatus CalculateDiskSpaceAndInstallDuration() override;
  InstallerStatus ConflictCheck() override;
  InstallerStatus Execute() override;

 private:
  InstallerStatus SetPath(const char* value);
  InstallerStatus SetOptional(const char* value);
  InstallerStatus SetConflict(const char* value);

  Quorvane::STL::String path_;
  bool optional_ = false;
  // Handed to the conflict manager by reference: they live as long as the operation list.
  UninstallInfo uninstall_;
  ConflictResolution conflict_;
};
