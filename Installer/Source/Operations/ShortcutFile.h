// Shortcut files as this platform keeps them: a symbolic link at the shortcut path that names the
// source by its absolute path.
#pragma once

#include "Quorvane/Sys/Containers.h"
#include "ScriptModel/InstallerStatus.h"

// The last component of a path in either separator form, trailing separators left out.
Quorvane::STL::String LastPathComponent(Quorvane::STL::String path);
// The file name of a shortcut: the name unchanged.
Quorvane::STL::String InstallerGetShortcutFileName(const Quorvane::STL::String& shortcutName);
// Both paths in either separator form. A folder at the shortcut path is refused (warning); a file
// there is replaced. Success is a level 1 message naming the shortcut.
InstallerStatus InstallerCreateShortcut(const char* sourcePath, const char* shortcutPath);
