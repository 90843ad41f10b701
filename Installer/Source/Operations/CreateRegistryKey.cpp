/*
 * Writes one registry value whose data is a string, a number, a path or an alias path. The setters
 * collect the hive, the names and the data; Validate refuses an incomplete description and queues
 * the matching removal entry in the shared UninstallEntries list. The registry itself is written
 * only in Postflight, where a failed write becomes a warning and not an error.
 */
#include "Operations/CreateRegistryKey.h"

#include <cstring>

#include "Operations/ControlCharacters.h"
#include "Quorvane/Sys/File.h"
#include "ScriptModel/AttributeValues.h"
#include "ScriptModel/InstallerJobController.h"
#include "ScriptModel/LocalizedText.h"
#include "ScriptModel/TextUtilities.h"
#include "Shared/ZRegCompat/ZRegCompat.h"

InstallerStatus CreateRegistryKey::Create(CreateRegistryKey** out, AttributeList attributes) {
  static const AttributeParser<CreateRegistryKey> table{
      {"key_name", &CreateRegistryKey::SetKeyName},
      {"value_name", &CreateRegistryKey::SetValueName},
      {"where", &CreateRegistryKey::SetRegistryDestination},
      {"string", &CreateRegistryKey::SetString},
      {"dword", &CreateRegistryKey::SetDword},
      {"target_path", &CreateRegistryKey::SetTargetPath},
      {"target_alias", &CreateRegistryKey::SetTargetAlias},
  };
  // The object is handed to the caller before parsing starts, so the caller holds it even when an
  // attribute is rejected.
  CreateRegistryKey* operation = new CreateRegistryKey();
  *out = operation;
  return table.Parse(*operation, attributes);
}

InstallerStatus CreateRegistryKey::SetKeyName(const char* value) {
  keyName_ = AttributeText(value);
  return InstallerStatus();
}

InstallerStatus CreateRegistryKey::SetValueName(const char* value) {
  valueName_ = AttributeText(value);
  return InstallerStatus();
}

// Not expanded: the destination is a word of the script, never of a symbol.
InstallerStatus CreateRegistryKey::SetRegistryDestination(const char* value) {
  // The match is exact and case-sensitive: "User" ends in the error branch and leaves hive_ as it
  // was.
  if (std::strcmp(value, "user") == 0) {
    hive_ = ZRegHiveCurrentUser;
  } else if (std::strcmp(value, "machine") == 0) {
    hive_ = ZRegHiveLocalMachine;
  } else if (std::strcmp(value, "halvex") == 0) {
    hive_ = ZRegHiveHalvex;
  } else {
    return InstallerStatus::Error(FormatLocalizedText(
        "Unknown registry key destination \"%s\"! {ContactTechSupport} (CreateRegistryKey::SetRegistryDestination)",
        value));
  }
  return InstallerStatus();
}

// The four data setters each set kind_ along with the data, and the three text kinds share text_.
// When an element carries several of these attributes, the one parsed last decides what Postflight
// writes.
InstallerStatus CreateRegistryKey::SetString(const char* value) {
  text_ = AttributeText(value);
  kind_ = kKindString;
  return InstallerStatus();
}

InstallerStatus CreateRegistryKey::SetDword(const char* value) {
  number_ = AttributeInteger(value);
  kind_ = kKindDword;
  return InstallerStatus();
}

InstallerStatus CreateRegistryKey::SetTargetPath(const char* value) {
  text_ = AttributeText(value);
  kind_ = kKindTargetPath;
  return InstallerStatus();
}

InstallerStatus CreateRegistryKey::SetTargetAlias(const char* value) {
  text_ = AttributeText(value);
  kind_ = kKindTargetAlias;
  return InstallerStatus();
}

InstallerStatus CreateRegistryKey::Validate() {
  // Zero counts as no destination chosen, so it must not be used as the value of a real hive.
  if (hive_ == 0) {
    return InstallerStatus::Error(
        FormatLocalizedText("Registry key flags left unspecified. {ContactTechSupport} (CreateRegistryKey::Validate)"));
  }
  if (kind_ == kKindNone) {
    return InstallerStatus::Error(
        FormatLocalizedText("Registry key type left unspecified. {ContactTechSupport} (CreateRegistryKey::Validate)"));
  }
  if (keyName_.empty()) {
    return InstallerStatus::Error(
        FormatLocalizedText("Registry key name left unspecified. {ContactTechSupport} (CreateRegistryKey::Validate)"));
  }
  if (valueName_.empty()) {
    return InstallerStatus::Error(
        FormatLocalizedText("Registry value name left unspecified. {ContactTechSupport} (CreateRegistryKey::Validate)"));
  }
  // The registry refuses such names, and the uninstall data could not carry them.
  if (HasControlCharacter(keyName_) || HasControlCharacter(valueName_)) {
    return InstallerStatus::Error(FormatLocalizedText(
        "Registry key or value name holds a control character. {ContactTechSupport} (CreateRegistryKey::Validate)"));
  }
  Quorvane::STL::String key = keyName_;
  Quorvane::STL::String value = valueName_;
  // Validation has this side effect: each successful call appends one entry, which
  // CreateUninstallData later writes out unchanged. Both names are therefore escaped here, since
  // they sit inside quoted XML attributes. The entry is queued before the value is written, so it
  // remains even if Postflight ends in a warning.
  GetInstallerState().UninstallEntries.push_back(
      FormatText("<remove_registry_key key=\"%s\" value=\"%s\" flags=\"%u\" />", EscapeXML(key).c_str(),
                 EscapeXML(value).c_str(), static_cast<unsigned>(hive_)));
  return InstallerStatus();
}

InstallerStatus CreateRegistryKey::CalculateDiskSpaceAndInstallDuration() {
  // Fixed estimates, the same for every kind of data and whatever its length.
  DurationWeight = 1024.0f;
  DiskBytes = 256;
  return InstallerStatus();
}

InstallerStatus CreateRegistryKey::Execute() { return InstallerStatus(); }

// The format has to take exactly two strings, the key name first and the value name second.
InstallerStatus CreateRegistryKey::Warning(const char* format) const {
  return InstallerStatus(InstallerStatus::kWarning, FormatLocalizedText(format, keyName_.c_str(), valueName_.c_str()));
}

// The two path kinds rewrite text_ in place with the target path in front, so this must run once
// per operation: a second call would prepend the target path again.
InstallerStatus CreateRegistryKey::Postflight() {
  switch (kind_) {
    case kKindDword:
      if (!ZRegSaveNumber(keyName_.c_str(), valueName_.c_str(), hive_, number_)) {
        return Warning("{CouldntCreateRegistryKey%s%s} (CreateRegistryKey::Postflight)");
      }
      return InstallerStatus();
    case kKindTargetPath:
      // Plain concatenation adds no separator: "C:/App/" and "bin/a.exe" give "C:/App/bin/a.exe",
      // while "C:/App" would give "C:/Appbin/a.exe". From here on the path is saved just as a
      // plain string is.
      text_ = ToForwardSlashes(GetInstallerState().CurrentTargetPath + text_);
      [[fallthrough]];
    case kKindString:
      if (!ZRegSaveText(keyName_.c_str(), valueName_.c_str(), hive_, text_.c_str())) {
        return Warning("{CouldntCreateRegistryKey%s%s} (CreateRegistryKey::Postflight)");
      }
      return InstallerStatus();
    case kKindTargetAlias:
      text_ = ToForwardSlashes(GetInstallerState().CurrentTargetPath + text_);
      // Alias data names an existing file or folder.
      if (Quorvane::File::Exists(text_.c_str()) == 0) {
        return Warning("{CouldntCreateRegistryKey%s%s} (CreateRegistryKey::Postflight/aliasWithPath)");
      }
      if (!ZRegSaveAliasPath(keyName_.c_str(), valueName_.c_str(), hive_, text_.c_str())) {
        return Warning("{CouldntCreateRegistryKey%s%s} (CreateRegistryKey::Postflight/ZRegSaveData)");
      }
      return InstallerStatus();
    default:
      return InstallerStatus();
  }
}
