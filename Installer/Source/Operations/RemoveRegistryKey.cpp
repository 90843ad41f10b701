/*
 * Deletes one named registry value at the end of an install. Attributes are parsed into fields,
 * Validate demands a hive, a key and a value name, and the deletion itself waits for Postflight,
 * with Execute doing nothing.
 */
#include "Operations/RemoveRegistryKey.h"

#include "ScriptModel/AttributeValues.h"
#include "ScriptModel/LocalizedText.h"
#include "Shared/ZRegCompat/ZRegCompat.h"

InstallerStatus RemoveRegistryKey::Create(RemoveRegistryKey** out, AttributeList attributes) {
  static const AttributeParser<RemoveRegistryKey> table{
      {"key", &RemoveRegistryKey::SetKey},
      {"value", &RemoveRegistryKey::SetValue},
      {"flags", &RemoveRegistryKey::SetFlags},
      {"optional", &RemoveRegistryKey::SetOptional},
  };
  // The caller receives the object through out even if parsing then fails.
  RemoveRegistryKey* operation = new RemoveRegistryKey();
  *out = operation;
  return table.Parse(*operation, attributes);
}

InstallerStatus RemoveRegistryKey::SetKey(const char* value) {
  keyName_ = AttributeText(value);
  return InstallerStatus();
}

InstallerStatus RemoveRegistryKey::SetValue(const char* value) {
  valueName_ = AttributeText(value);
  return InstallerStatus();
}

// The "flags" attribute is a number that ends up as the last argument of ZRegDeleteValue.
InstallerStatus RemoveRegistryKey::SetFlags(const char* value) {
  hive_ = AttributeInteger(value);
  return InstallerStatus();
}

InstallerStatus RemoveRegistryKey::SetOptional(const char* value) {
  optional_ = AttributeFlag(value);
  return InstallerStatus();
}

InstallerStatus RemoveRegistryKey::Validate() {
  // Zero stands for "not given", so a script cannot ask for it explicitly.
  if (hive_ == 0) {
    return InstallerStatus::Error(
        FormatLocalizedText("Registry key flags left unspecified. {ContactTechSupport} (RemoveRegistryKey::Validate)"));
  }
  if (keyName_.empty()) {
    return InstallerStatus::Error(
        FormatLocalizedText("Registry key name left unspecified. {ContactTechSupport} (RemoveRegistryKey::Validate)"));
  }
  if (valueName_.empty()) {
    return InstallerStatus::Error(
        FormatLocalizedText("Registry value name left unspecified. {ContactTechSupport} (RemoveRegistryKey::Validate)"));
  }
  return InstallerStatus();
}

InstallerStatus RemoveRegistryKey::Execute() { return InstallerStatus(); }

InstallerStatus RemoveRegistryKey::Postflight() {
  // The deletion comes first in the condition so that it is attempted for optional values too;
  // optional_ merely silences the report. A failure is a warning, not an error.
  if (!ZRegDeleteValue(keyName_.c_str(), valueName_.c_str(), hive_) && !optional_) {
    return InstallerStatus(InstallerStatus::kWarning, FormatLocalizedText("{ErrorRemovingRegistryKey%s%s}",
                                                                          keyName_.c_str(), valueName_.c_str()));
  }
  return InstallerStatus();
}
