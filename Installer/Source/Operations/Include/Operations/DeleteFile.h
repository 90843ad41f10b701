// "delete": plans, in the conflict-checking pass, the removal of a file, of an empty folder or of
// a folder with everything in it; the conflict manager deletes at commit. Touches no disk itself.
// Inside a nonfatal block a failed deletion keeps the object and is only a message.
#pragma once

#include "Operations/FileOperation.h"
#include "Quorvane/Sys/Containers.h"
#include "ScriptModel/AttributeParser.h"

class DeleteFile : public FileOperation {
 public:
  static constexpr int32_t kFile = 0;
  static constexpr int32_t kFolder = 1;
  static constexpr int32_t kRecursiveFolder = 2;

  static InstallerStatus Create(DeleteFile** out, AttributeList attributes);
  InstallerStatus Validate() override;
  InstallerStatus CalculateDiskSpaceAndInstallDuration() override;
  InstallerStatus ConflictCheck() override;
  InstallerStatus Execute() override;

 private:
  InstallerStatus SetType(const char* value);
  InstallerStatus SetPath(const char* value);
  InstallerStatus SetWarning(const char* value);
  InstallerStatus SetOptional(const char* value);
  InstallerStatus SetUseSourcePath(const char* value);
  InstallerStatus DeleteFolder(int32_t pass, const char* path, InstallerStatus& result) const;
  InstallerStatus FullPath(const char* caller, Quorvane::STL::String& fullPath) const;

  Quorvane::STL::String path_;
  InstallerStatus warning_;
  bool optional_ = false;
  bool useSourcePath_ = false;
  int32_t type_ = kFile;
};
