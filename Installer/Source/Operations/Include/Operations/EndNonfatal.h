// End of "nonfatal".
#pragma once

#include "Operations/FileOperation.h"
#include "ScriptModel/AttributeParser.h"

// Inherits the default wait before it begins, so background jobs started inside the block finish
// first.
class EndNonfatal : public FileOperation {
 public:
  static InstallerStatus Create(EndNonfatal** out, AttributeList attributes);
  InstallerStatus Validate() override;
  InstallerStatus Execute() override;
};
