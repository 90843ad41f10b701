/*
 * Keeps the script's message as a status of warning level, while the setter itself reports
 * success.
 */
#include "Operations/Warn.h"

#include "ScriptModel/AttributeValues.h"

InstallerStatus Warn::Create(Warn** out, AttributeList attributes) { return CreateMessage(out, attributes); }

InstallerStatus Warn::SetMessage(const char* value) {
  status_.Assign(InstallerStatus(InstallerStatus::kWarning, AttributeText(value)));
  return InstallerStatus();
}
