/*
 * Reads the attributes of a file association into the operation's fields. The parser table ties
 * each attribute name to a setter, and the setters store text without judging it.
 */
#include "Operations/RegisterFileAssociation.h"

#include "ScriptModel/AttributeValues.h"

InstallerStatus RegisterFileAssociation::Create(RegisterFileAssociation** out, AttributeList attributes) {
  static const AttributeParser<RegisterFileAssociation> table{
      {"extension", &RegisterFileAssociation::SetExtension},
      {"file_type", &RegisterFileAssociation::SetFileType},
      {"executable", &RegisterFileAssociation::SetExecutable},
      {"icon_index", &RegisterFileAssociation::SetIconIndex},
  };
  // The object is handed out before parsing, so the caller holds it even when Parse reports an
  // error.
  RegisterFileAssociation* operation = new RegisterFileAssociation();
  *out = operation;
  return table.Parse(*operation, attributes);
}

InstallerStatus RegisterFileAssociation::SetExtension(const char* value) {
  extension = AttributeText(value);
  return InstallerStatus();
}

InstallerStatus RegisterFileAssociation::SetFileType(const char* value) {
  fileType = AttributeText(value);
  return InstallerStatus();
}

InstallerStatus RegisterFileAssociation::SetExecutable(const char* value) {
  executable = AttributeText(value);
  return InstallerStatus();
}

// The index stays text, unlike numeric attributes that go through AttributeInteger, so a malformed
// number is not noticed here.
InstallerStatus RegisterFileAssociation::SetIconIndex(const char* value) {
  iconIndex = AttributeText(value);
  return InstallerStatus();
}
