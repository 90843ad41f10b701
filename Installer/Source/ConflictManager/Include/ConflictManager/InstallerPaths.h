// Path helpers shared by the installer application, the conflict manager and the repack
// pipeline. Installer paths use "\" as separator; a path that begins with "\" is rooted at the
// boot volume. Folder paths produced here end with "\" unless a comment says otherwise.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "Quorvane/Sys/Containers.h"
#include "ScriptModel/ArchiveDisplayName.h"
#include "ScriptModel/InstallerStatus.h"

namespace Quorvane::Vakra {
struct Archive;
}

using PathList = Quorvane::STL::Vector<Quorvane::STL::String>;

// The product data's "MacOS_BaseInstallLocation" when a folder can be made there, else "~/Games\";
// computed once.
Quorvane::STL::String GetBaseInstallLocation();
// The base location plus "{AppendToInstallLocation}".
Quorvane::STL::String GetDefaultInstallLocation();
// Up to and including the last separator, in "\" form; empty without a separator.
Quorvane::STL::String GetParentFolderPath(const Quorvane::STL::String& path);
// The longest leading part that is an existing folder, at least the root ("" for a relative path).
Quorvane::STL::String FindExistingAncestorFolder(const Quorvane::STL::String& path);
bool IsPathUnderFolder(const Quorvane::STL::String& path, const Quorvane::STL::String& folder, bool strict);
// Under the system folder, its own path included.
bool IsInSystemFolder(const Quorvane::STL::String& path);
// A plain file, or anything that is not on an ejectable medium.
bool IsOnFixedMedia(const Quorvane::STL::String& path);
// A path an earlier installation stored in the registry emulation (hive flags as it takes them),
// as alias data or as text naming something that exists; "\" form, a folder with a trailing "\".
// Under the value name "InstallPath" an application bundle stands for the folder holding it.
// Empty when there is none. The registry emulation is single-threaded: call from one thread.
Quorvane::STL::String ReadRegistryPath(const char* key, const char* valueName, int flags);
// At the later of the last "/" and "\"; a separator first or last gives the whole text as key.
void SplitRegistryKeyPath(const Quorvane::STL::String& keyPath, Quorvane::STL::String& key, Quorvane::STL::String& valueName);
// ReadRegistryPath on the two parts of the key path.
Quorvane::STL::String ReadRegistryPathByKeyPath(const Quorvane::STL::String& keyPath, int flags);
// Appends the files and folders below the root down to depth levels; false when a folder could not
// be listed or one lies deeper (what was appended stays). Symbolic links are listed as files.
bool ListFolderTree(const char* root, PathList& files, PathList& folders, int depth);
// Deletes below the root every file with the extension (exact case) whose name the conflict
// manager generated; other files are left alone. Always ok.
InstallerStatus RemoveLeftoversByExtension(const char* root, const char* extension, int depth);
// Ok when the nearest existing folder of the path has the bytes free; else an error formatted
// from the format with the argument, the free and the needed size, and Action 105 with the
// missing byte count.
InstallerStatus CheckFreeSpace(const char* path, const char* argument, const char* format, uint64_t needed);
// Replaces the extension (after the last dot) when it equals the given one without case.
void ReplaceExtension(Quorvane::STL::String& path, const char* extension, const char* newExtension);
Quorvane::STL::String FormatToString(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Nothing to do on this platform.
void AfterRegistryPathReadHook(Quorvane::STL::String& path);
void AfterLeftoverCleanupHook();

// The user's folders: "\" form with a trailing "\"; the desktop and documents folders are the XDG
// user folders (else ~/Desktop and ~/Documents), empty when there is no home folder.
Quorvane::STL::String InstallerGetHomeFolder();
Quorvane::STL::String InstallerGetDesktopFolder();
Quorvane::STL::String InstallerGetDocumentsFolder();
// The folder the operating system's own programs and libraries live in, "\usr\"; nothing is
// installed there.
Quorvane::STL::String InstallerGetSystemFolder();
// The folders script paths are rooted in ("\" form, no trailing separator): the install and
// uninstall-data locations of the installer state and the user's folders.
PathList GetLocationRoots();
// Folds "." and ".." components and repeated separators of a "\" path. False when a ".." would
// leave the location root the path begins with (or the file system's root).
bool CanonicalizeScriptPath(const Quorvane::STL::String& path, Quorvane::STL::String& out);
// The same; a path with nothing to fold moves to out (else path stays as it was).
bool CanonicalizeScriptPath(Quorvane::STL::String&& path, Quorvane::STL::String& out);
// True for a file-system root, the home folder, a location root or a folder holding one.
bool IsProtectedFolder(const Quorvane::STL::String& key);
