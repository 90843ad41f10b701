// "must_exist": a file or folder that has to be there before anything is changed, checked in the
// conflict-checking pass under the current target path, or by name in the reuse and patch
// archives when there are any.
#pragma once

#include "Operations/FileOperation.h"
#include "ScriptModel/AttributeParser.h"

class MustExist : public FileOperation {
 public:
  static constexpr int32_t kTypeNone = 0;
  static constexpr int32_t kTypeFile = 1;
  static constexpr int32_t kTypeFolder = 2;

  static InstallerStatus Create(MustExist** out, AttributeList attributes);
  InstallerStatus Validate() override;
  InstallerStatus ConflictCheck() override;
  InstallerStatus Execute() override;

 private:
  InstallerStatus SetPath(const char* value);
  InstallerStatus SetItemType(const char* value);
  InstallerStatus SetWarning(const char* value);
  InstallerStatus SetError(const char* value);

  Quorvane::STL::String path_;
  int32_t type_ = kTypeNone;
  InstallerStatus missingStatus_;
};
