// Start of "multipass_install" (and "install"): writes the install banner to the log when the
// preflight pass reaches it.
#pragma once

#include "Operations/FileOperation.h"
#include "ScriptModel/AttributeParser.h"

class BeginInstall : public FileOperation {
 public:
  static InstallerStatus Create(BeginInstall** out, AttributeList attributes);
  InstallerStatus Validate() override;
  InstallerStatus Preflight() override;
  InstallerStatus Execute() override;
  // The banner text for the given local time (the standard C form of the date).
  static Quorvane::STL::String BannerText(const char* dateText);
};
