#include "Operations/ProgressMessage.h"

#include "ScriptModel/AttributeValues.h"
#include "ScriptModel/InstallerUI.h"

InstallerStatus ProgressMessage::Create(ProgressMessage** out, AttributeList attributes) {
  static const AttributeParser<ProgressMessage> table{{"message", &ProgressMessage::SetText}};
  ProgressMessage* operation = new ProgressMessage();
  *out = operation;
  return table.Parse(*operation, attributes);
}

InstallerStatus ProgressMessage::SetText(const char* value) {
  message_ = AttributeText(value);
  return InstallerStatus();
}

InstallerStatus ProgressMessage::Validate() { return InstallerStatus(); }

InstallerStatus ProgressMessage::Execute() {
  // No format: the sheet shows the message as it stands.
  InstallerUI::SetProgressMessage(message_.c_str(), "", 1);
  return InstallerStatus();
}
