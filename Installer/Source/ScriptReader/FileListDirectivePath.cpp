/*
 * Parses a directive's attributes into a temporary holder through a table that knows only "path",
 * and hands the value to the caller once it proves to be present.
 */
#include "FileListDirectivePath.h"

#include "ScriptModel/LocalizedText.h"

namespace {

struct PathField {
  Quorvane::STL::String path;
  InstallerStatus SetPath(const char* value) {
    path = value ? value : "";
    return InstallerStatus();
  }
};

}  // namespace

bool ReadDirectivePath(AttributeList attributes, const char* missingText, Quorvane::STL::String& path,
                       InstallerStatus& status) {
  static const AttributeParser<PathField> table{{"path", &PathField::SetPath}};
  PathField field;
  status = table.Parse(field, attributes);
  if (status.level > InstallerStatus::kWarning) return false;
  if (field.path.empty()) {
    // Replaces the parse status, including a warning.
    status = InstallerStatus::Error(LocalizeFormat(missingText));
    return false;
  }
  // Written only on success, so a refused tag leaves the caller's path unchanged.
  path = field.path;
  return true;
}
