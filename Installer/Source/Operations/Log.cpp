/*
 * Turns the message attribute into a status of level kMessage, stored in status_ for the operation
 * to report.
 */
#include "Operations/Log.h"

#include "ScriptModel/AttributeValues.h"

namespace Installer {

InstallerStatus Log::Create(Log** out, AttributeList attributes) { return CreateMessage(out, attributes); }

InstallerStatus Log::SetMessage(const char* value) {
  status_.Assign(InstallerStatus(InstallerStatus::kMessage, AttributeText(value)));
  return InstallerStatus();
}

}  // namespace Installer
