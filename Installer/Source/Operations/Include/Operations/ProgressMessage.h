// "progress": the message the progress sheet shows once the executing pass reaches it.
#pragma once

#include "Operations/FileOperation.h"
#include "ScriptModel/AttributeParser.h"

class ProgressMessage : public FileOperation {
 public:
  static InstallerStatus Create(ProgressMessage** out, AttributeList attributes);
  InstallerStatus Validate() override;
  InstallerStatus Execute() override;

 private:
  InstallerStatus SetText(const char* value);

  Quorvane::STL::String message_;
};
