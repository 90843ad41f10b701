/*
 * Creates shortcuts as symbolic links and takes file names out of paths. Paths are turned to
 * forward slashes before the system calls, an old entry is removed, and the outcome is reported as
 * a message or a warning.
 */
#include "ShortcutFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include "Quorvane/Sys/File.h"
#include "ScriptModel/LocalizedText.h"
#include "ScriptModel/TextUtilities.h"

// "/a/b/" gives "b", and a path without separators comes back whole.
Quorvane::STL::String LastPathComponent(Quorvane::STL::String path) {
  StripTrailingSeparators(path);
  const size_t separator = path.find_last_of("/\\");
  return separator == Quorvane::STL::String::npos ? path : path.substr(separator + 1);
}

Quorvane::STL::String InstallerGetShortcutFileName(const Quorvane::STL::String& shortcutName) { return shortcutName; }

InstallerStatus InstallerCreateShortcut(const char* sourcePath, const char* shortcutPath) {
  const Quorvane::STL::String source = ToForwardSlashes(sourcePath != nullptr ? sourcePath : "");
  Quorvane::STL::String shortcut = ToForwardSlashes(shortcutPath != nullptr ? shortcutPath : "");
  // A trailing slash would make lstat follow a link to a folder and see the folder instead of the
  // link.
  StripTrailingSeparators(shortcut);
  struct stat status;
  // lstat: a link at the path is an old shortcut to replace, whatever it points to.
  if (lstat(shortcut.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
    Quorvane::STL::String text = FormatLocalizedText("{CouldntCreateShortcut%s} ", LastPathComponent(source).c_str());
    text += FormatLocalizedText("{Folder%sAlreadyExists}", shortcut.c_str());
    return InstallerStatus(InstallerStatus::kWarning, text);
  }
  // True when nothing is at the path or the old entry could be removed; symlink fails if the name
  // is still taken.
  const bool cleared = lstat(shortcut.c_str(), &status) != 0 || unlink(shortcut.c_str()) == 0;
  // A relative target would be resolved from the shortcut's own folder, so the source has to start
  // with a slash. symlink does not check that the target exists.
  if (!cleared || source.empty() || source[0] != '/' || symlink(source.c_str(), shortcut.c_str()) != 0) {
    return InstallerStatus(InstallerStatus::kWarning,
                           FormatLocalizedText("{CouldntCreateShortcut%s} (InstallerCreateShortcut)",
                                               LastPathComponent(source).c_str()));
  }
  return InstallerStatus(InstallerStatus::kMessage, FormatLocalizedText("{CreatedShortcut%s}", shortcut.c_str()));
}
