// Volumes, file references and POSIX permissions. Volumes are the mounts of /proc/self/mountinfo;
// a volume is ejectable when its block device (or the whole disk holding it) is removable, and
// only optical media are ever ejected. A volume reference is the mount's position in that list,
// from 1.
#pragma once

#include <sys/types.h>

#include <cstdint>

#include "Quorvane/Sys/Containers.h"
#include "ScriptModel/InstallerStatus.h"

// A file reference: resolved by its path and checked by its inode.
struct FileReference {
  dev_t device = 0;
  ino_t inode = 0;
  Quorvane::STL::String path;
};

// Permission classes (the class's execute bit) and requests of CheckPosixPermission.
inline constexpr int kPermissionOwner = 0100;
inline constexpr int kPermissionGroup = 010;
inline constexpr int kPermissionOthers = 01;
inline constexpr int kRequestRead = 1;
inline constexpr int kRequestWrite = 2;
inline constexpr int kRequestExecute = 4;
inline constexpr int kRequestWriteAlternative = 8;

using VolumeCallback = bool (*)(int32_t volume, const char* name, void* userData);

bool PathToFSRef(const char* path, FileReference& reference);
// Empty when the path no longer leads to the same inode.
Quorvane::STL::String FSRefToPath(const FileReference& reference);
// Sets the file-creation mask the installer works under: the user's own, never granting other
// users write access; returns the previous one.
mode_t ClearUmask();
// The device ("sdb1", "sr0") or the disk holding it is removable.
bool IsEjectableWholeMedia(const char* deviceName);
bool IsOnEjectableMedia(const char* path);
void EnumerateEjectableVolumes(VolumeCallback callback, void* userData);
// Unmounts and ejects the optical media among the ejectable volumes; nothing else is ejected.
void EjectRemovableVolumes();
// The mount folder with a trailing "/"; empty for an unknown reference.
Quorvane::STL::String GetVolumeMountPath(int32_t volume);
// False when a requested bit of the class is clear; true otherwise, also for a missing path.
bool CheckPosixPermission(const char* path, int requested, int permissionClass);
// Lets other users read the folder and everything below it (and enter its folders), never
// write (links are left alone); true when nothing had to be done or the last change succeeded.
bool GrantOthersReadWriteRecursive(const char* folder);
// Ok, or a warning when others could not be given write access to the install folder.
InstallerStatus RepairInstallFolderPermissions();
