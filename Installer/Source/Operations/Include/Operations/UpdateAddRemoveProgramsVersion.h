// "update_add_remove_programs_version": the version shown in the programs-list entry (none on
// this platform).
#pragma once

#include "Operations/FileOperation.h"
#include "Quorvane/Sys/Containers.h"
#include "ScriptModel/AttributeParser.h"

// Keeps a version and a product name from the attributes for Postflight. Validate and Execute
// return a default status without looking at either, so an element that lacks one of them is not
// stopped there.
class UpdateAddRemoveProgramsVersion : public FileOperation {
 public:
  static InstallerStatus Create(UpdateAddRemoveProgramsVersion** out, AttributeList attributes);
  InstallerStatus Validate() override { return InstallerStatus(); }
  InstallerStatus Execute() override { return InstallerStatus(); }
  InstallerStatus Postflight() override;

 private:
  InstallerStatus SetVersion(const char* value);
  InstallerStatus SetProduct(const char* value);

  Quorvane::STL::String version_;
  Quorvane::STL::String productName_;
};
