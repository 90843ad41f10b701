// End of "disc": the source path and the current medium are emptied again.
#pragma once

#include "Operations/FileOperation.h"
#include "ScriptModel/AttributeParser.h"

class CloseCD : public FileOperation {
 public:
  static InstallerStatus Create(CloseCD** out, AttributeList attributes);
  InstallerStatus Validate() override;
  InstallerStatus Preload() override;
  InstallerStatus Execute() override;

 private:
  static InstallerStatus Clear();
};
