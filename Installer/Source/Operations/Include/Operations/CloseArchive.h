// End of "archive": pops the entry pushed last over all channel stacks.
#pragma once

#include "Operations/FileOperation.h"
#include "ScriptModel/AttributeParser.h"

class CloseArchive : public FileOperation {
 public:
  static InstallerStatus Create(CloseArchive** out, AttributeList attributes);
  InstallerStatus Validate() override;
  InstallerStatus Preload() override;
  InstallerStatus Execute() override;
};
