/*
 * Hands a message from the script to the installer's user interface. The text is stored while
 * attributes are parsed and shown when the operation executes.
 */
#include "Operations/ProgressMessage.h"

#include "Operations/OperationCreate.h"
#include "ScriptModel/AttributeValues.h"
#include "ScriptModel/InstallerUI.h"

InstallerStatus ProgressMessage::Create(ProgressMessage** out, AttributeList attributes) {
  static const AttributeParser<ProgressMessage> table{{"message", &ProgressMessage::SetText}};
  return CreateWithAttributes(out, attributes, table);
}

InstallerStatus ProgressMessage::SetText(const char* value) {
  message_ = AttributeText(value);
  return InstallerStatus();
}

// The message is optional as far as this check goes: an empty one is accepted.
InstallerStatus ProgressMessage::Validate() { return InstallerStatus(); }

InstallerStatus ProgressMessage::Execute() {
  // No format: the sheet shows the message as it stands.
  InstallerUI::SetProgressMessage(message_.c_str(), "", 1);
  return InstallerStatus();
}
