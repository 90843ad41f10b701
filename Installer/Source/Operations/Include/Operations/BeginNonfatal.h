// Start of "nonfatal": while the executing pass is inside the block its errors become messages.
#pragma once

#include "Operations/FileOperation.h"
#include "ScriptModel/AttributeParser.h"

class BeginNonfatal : public FileOperation {
 public:
  static InstallerStatus Create(BeginNonfatal** out, AttributeList attributes);
  InstallerStatus Validate() override;
  InstallerStatus Execute() override;
};
