/*
 * Carries a product name and a version from the script's attributes to the programs-list call. The
 * setters only store text; nothing outside the object changes until Postflight passes both values
 * on and returns that call's status.
 */
#include "Operations/UpdateAddRemoveProgramsVersion.h"

#include "ProgramsListCalls.h"
#include "ScriptModel/AttributeValues.h"

InstallerStatus UpdateAddRemoveProgramsVersion::Create(UpdateAddRemoveProgramsVersion** out, AttributeList attributes) {
  static const AttributeParser<UpdateAddRemoveProgramsVersion> table{
      {"product", &UpdateAddRemoveProgramsVersion::SetProduct},
      {"version", &UpdateAddRemoveProgramsVersion::SetVersion},
  };
  UpdateAddRemoveProgramsVersion* operation = new UpdateAddRemoveProgramsVersion();
  *out = operation;
  return table.Parse(*operation, attributes);
}

InstallerStatus UpdateAddRemoveProgramsVersion::SetVersion(const char* value) {
  version_ = AttributeText(value);
  return InstallerStatus();
}

InstallerStatus UpdateAddRemoveProgramsVersion::SetProduct(const char* value) {
  productName_ = AttributeText(value);
  return InstallerStatus();
}

InstallerStatus UpdateAddRemoveProgramsVersion::Postflight() {
  return InstallerUpdateAddRemoveProgramsVersion(productName_.c_str(), version_.c_str());
}
