/*
 * Keeps the script's message as an error status inside the operation.
 */
#include "Operations/Flunk.h"

#include "ScriptModel/AttributeValues.h"

InstallerStatus Flunk::Create(Flunk** out, AttributeList attributes) { return CreateMessage(out, attributes); }

InstallerStatus Flunk::SetMessage(const char* value) {
  // Only the stored status is the error; returning success lets attribute parsing go on.
  status_.Assign(InstallerStatus::Error(AttributeText(value)));
  return InstallerStatus();
}
