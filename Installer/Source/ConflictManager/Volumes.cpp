/*
 * Answers questions about mounted volumes and file permissions on Linux. Mounts come from
 * /proc/self/mountinfo, their block devices from the links in /sys, and whether a disk is
 * removable from its sysfs entry. A volume number is the one-based place of a mount in that list,
 * and the list is read afresh on each call, so a number holds only while the mounts stay the same.
 * The rest records files by device and inode, sets the umask and opens an install folder to other
 * users for reading.
 */
#include "ConflictManager/Volumes.h"

#include <fcntl.h>
#include <linux/cdrom.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/sysmacros.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Quorvane/Sys/File.h"
#include "Quorvane/Sys/Path.h"
#include "ScriptModel/InstallerJobController.h"
#include "ScriptModel/TextUtilities.h"

namespace STL = Quorvane::STL;

namespace {

// Folder levels below the install folder that the permission repair walks.
constexpr int kDeepestTree = 64;

struct Mount {
  unsigned major = 0;
  unsigned minor = 0;
  STL::String mountPoint;
  STL::String device;  // the block device's name, empty for virtual file systems
};

// mountinfo escapes space, tab, line feed and backslash as three octal digits.
STL::String Unescape(const char* text) {
  // The text \040 becomes 0 * 64 + 4 * 8 + 0 = 32, a space. The tests run left to right and stop
  // at the terminator, so a backslash near the end never reads past it and is kept as it is.
  STL::String result;
  for (const char* at = text; *at != '\0'; ++at) {
    if (at[0] == '\\' && at[1] >= '0' && at[1] <= '7' && at[2] >= '0' && at[2] <= '7' && at[3] >= '0' && at[3] <= '7') {
      result += static_cast<char>((at[1] - '0') * 64 + (at[2] - '0') * 8 + (at[3] - '0'));
      at += 3;
    } else {
      result += *at;
    }
  }
  return result;
}

// Gives an empty string when the file can't be opened or read, so callers can compare the result
// without a separate check.
STL::String ReadLine(const STL::String& file) {
  FILE* input = std::fopen(file.c_str(), "r");
  if (input == nullptr) return STL::String();
  char line[256] = {};
  const bool read = std::fgets(line, sizeof line, input) != nullptr;
  std::fclose(input);
  STL::String text(read ? line : "");
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// The block device's name from its numbers.
STL::String DeviceName(unsigned major, unsigned minor) {
  // The link 8:1, for instance, may resolve to a path ending in sda/sda1, which gives sda1.
  // Virtual file systems have no such link, so their name stays empty.
  char link[64];
  std::snprintf(link, sizeof link, "/sys/dev/block/%u:%u", major, minor);
  char target[PATH_MAX];
  if (realpath(link, target) == nullptr) return STL::String();
  return Quorvane::String::FindFileName(target);
}

STL::Vector<Mount> ReadMounts() {
  STL::Vector<Mount> mounts;
  FILE* input = std::fopen("/proc/self/mountinfo", "r");
  if (input == nullptr) return mounts;
  char line[8192];
  while (std::fgets(line, sizeof line, input) != nullptr) {
    char numbers[64];
    char point[4096];
    // The fields skipped are the mount and parent numbers and the root within the file system; the
    // third is major:minor and the fifth the mount point. The widths leave room for the terminator
    // in each buffer.
    if (std::sscanf(line, "%*s %*s %63s %*s %4095s", numbers, point) != 2) continue;
    Mount mount;
    if (std::sscanf(numbers, "%u:%u", &mount.major, &mount.minor) != 2) continue;
    mount.mountPoint = Unescape(point);
    mount.device = DeviceName(mount.major, mount.minor);
    mounts.push_back(std::move(mount));
  }
  std::fclose(input);
  return mounts;
}

// The disk that holds the device: the device itself when it is a whole disk.
STL::String WholeDisk(const char* deviceName) {
  // A name with a slash would lead out of the class folder, so it is refused like an empty one.
  if (deviceName == nullptr || deviceName[0] == '\0' || std::strchr(deviceName, '/') != nullptr) return STL::String();
  STL::String own = STL::String("/sys/class/block/") + deviceName;
  char target[PATH_MAX];
  if (realpath(own.c_str(), target) == nullptr) return STL::String();
  struct stat status;
  // Only a partition has a "partition" file in sysfs, and its folder lies inside that of its disk.
  // For .../sda/sda1 the parent's last part, sda, is the answer.
  if (stat((STL::String(target) + "/partition").c_str(), &status) == 0) {
    STL::String parent(target);
    parent.resize(parent.find_last_of('/'));
    return Quorvane::String::FindFileName(parent.c_str());
  }
  return deviceName;
}

// The SCSI device type 5 marks CD and DVD drives; the name prefix sr also counts, for when the
// type can't be read.
bool IsOptical(const STL::String& disk) {
  return ReadLine("/sys/block/" + disk + "/device/type") == "5" || disk.compare(0, 2, "sr") == 0;
}

void EjectOptical(const Mount& mount) {
  const STL::String disk = WholeDisk(mount.device.c_str());
  if (disk.empty() || !IsOptical(disk)) return;
  // The disc is unmounted first, as a drive in use may refuse to open. Both this and the eject are
  // attempts whose failure is not reported.
  umount2(mount.mountPoint.c_str(), 0);
  // O_NONBLOCK lets the drive be opened even when it holds no readable disc.
  const int descriptor = open(("/dev/" + disk).c_str(), O_RDONLY | O_NONBLOCK);
  if (descriptor < 0) return;
  ioctl(descriptor, CDROMEJECT, 0);
  close(descriptor);
}

bool CollectTreePath(const Quorvane::File::EnumEntry* entry) {
  auto* paths = static_cast<STL::Vector<std::pair<STL::String, int>>*>(entry->context);
  char joined[1025];
  Quorvane::String::JoinPath(joined, sizeof joined, entry->directory, entry->name);
  paths->emplace_back(joined, entry->isDirectory ? 1 : 0);
  return true;
}

// Adds each folder before its contents. With a depth of 1 the entries of this folder are still
// listed, but not those of its subfolders.
void CollectTree(const char* folder, int depth, STL::Vector<STL::String>& list) {
  STL::Vector<std::pair<STL::String, int>> entries;
  Quorvane::File::EnumerateDirectory(folder, &entries, CollectTreePath, true);
  for (const auto& entry : entries) {
    list.push_back(entry.first);
    // Links are reported as files, so the walk never leaves the tree through one.
    if (entry.second != 0 && depth > 1) CollectTree(entry.first.c_str(), depth - 1, list);
  }
}

}  // namespace

// Both calls follow links, so the reference describes the final target and holds its absolute
// path. On failure the reference is untouched.
bool PathToFSRef(const char* path, FileReference& reference) {
  struct stat status;
  if (path == nullptr || path[0] == '\0' || stat(path, &status) != 0) return false;
  char absolute[PATH_MAX];
  if (realpath(path, absolute) == nullptr) return false;
  reference.device = status.st_dev;
  reference.inode = status.st_ino;
  reference.path = absolute;
  return true;
}

// The path is given back only if the same device and inode are still found there; a file that was
// moved or replaced gives an empty string.
STL::String FSRefToPath(const FileReference& reference) {
  struct stat status;
  if (reference.path.empty() || reference.path.size() >= 1024 || stat(reference.path.c_str(), &status) != 0 ||
      status.st_dev != reference.device || status.st_ino != reference.inode) {
    return STL::String();
  }
  return reference.path;
}

// Never 0: the user's own mask stays, with other users' write access always masked, so that no
// installed file or folder lets another user change the game's programs.
mode_t ClearUmask() {
  // The mask can only be read by setting it, hence the two calls. A mask of 0 becomes 0002, while
  // 0022 stays as it is. The caller gets the old mask and can restore it.
  const mode_t previous = umask(0);
  umask(previous | S_IWOTH);
  return previous;
}

bool IsEjectableWholeMedia(const char* deviceName) {
  const STL::String disk = WholeDisk(deviceName);
  return !disk.empty() && ReadLine("/sys/block/" + disk + "/removable") == "1";
}

bool IsOnEjectableMedia(const char* path) {
  struct stat status;
  if (path == nullptr || stat(path, &status) != 0) return false;
  const STL::String device = DeviceName(major(status.st_dev), minor(status.st_dev));
  return !device.empty() && IsEjectableWholeMedia(device.c_str());
}

void EnumerateEjectableVolumes(VolumeCallback callback, void* userData) {
  if (callback == nullptr) return;
  const STL::Vector<Mount> mounts = ReadMounts();
  for (size_t index = 0; index < mounts.size(); ++index) {
    const Mount& mount = mounts[index];
    if (mount.device.empty() || !IsEjectableWholeMedia(mount.device.c_str())) continue;
    const char* name = Quorvane::String::FindFileName(mount.mountPoint.c_str());
    // The number counts the skipped mounts too, so that GetVolumeMountPath finds the same entry by
    // it. A callback that returns true ends the listing.
    if (callback(static_cast<int32_t>(index + 1), name, userData)) return;
  }
}

void EjectRemovableVolumes() {
  STL::Vector<int32_t> volumes;
  EnumerateEjectableVolumes(
      [](int32_t volume, const char*, void* userData) {
        static_cast<STL::Vector<int32_t>*>(userData)->push_back(volume);
        return false;
      },
      &volumes);
  // One list serves the whole loop, so unmounting one disc does not shift the numbers of the next.
  // EjectOptical passes over removable disks that are not optical, such as USB sticks.
  const STL::Vector<Mount> mounts = ReadMounts();
  for (int32_t volume : volumes) {
    if (volume >= 1 && static_cast<size_t>(volume) <= mounts.size()) EjectOptical(mounts[static_cast<size_t>(volume) - 1]);
  }
}

STL::String GetVolumeMountPath(int32_t volume) {
  const STL::Vector<Mount> mounts = ReadMounts();
  if (volume < 1 || static_cast<size_t>(volume) > mounts.size()) return STL::String();
  STL::String path = mounts[static_cast<size_t>(volume) - 1].mountPoint;
  EnsureTrailingChar(path, '/');
  return path;
}

bool CheckPosixPermission(const char* path, int requested, int permissionClass) {
  struct stat status;
  // A path that can't be examined counts as permitted, so a folder that does not exist yet asks
  // for no repair.
  if (path == nullptr || stat(path, &status) != 0) return true;
  const unsigned bits = static_cast<unsigned>(status.st_mode) & 07777;
  // The class is used as its own execute bit, with write at twice and read at four times that. For
  // the group, octal 010 gives 020 and 040.
  const unsigned unit = static_cast<unsigned>(permissionClass);
  if ((requested & kRequestRead) != 0 && (bits & (unit * 4)) == 0) return false;
  if ((requested & (kRequestWrite | kRequestWriteAlternative)) != 0 && (bits & (unit * 2)) == 0) return false;
  if ((requested & kRequestExecute) != 0 && (bits & unit) == 0) return false;
  return true;
}

// Grants read access, and entry to folders, but no write access. A top folder that already has
// both bits ends the work at once, without a look at its contents.
bool GrantOthersReadWriteRecursive(const char* folder) {
  struct stat status;
  if (folder == nullptr || stat(folder, &status) != 0) return false;
  // Other users may read the game, never change it: a game folder anyone can write lets any user
  // replace the programs the others run.
  if ((status.st_mode & 05) == 05) return true;
  STL::Vector<STL::String> paths;
  paths.emplace_back(folder);
  CollectTree(folder, kDeepestTree, paths);
  bool last = true;
  for (const STL::String& path : paths) {
    struct stat entry;
    // A link is never followed: what it points to may lie outside the folder.
    if (lstat(path.c_str(), &entry) != 0) {
      last = false;
      continue;
    }
    if (S_ISLNK(entry.st_mode)) continue;
    // A folder needs the execute bit to be entered, a file only the read bit: 0750 becomes 0755
    // and 0640 becomes 0644. The mask 07777 drops the file type and keeps the special bits.
    const mode_t granted = S_ISDIR(entry.st_mode) ? 05 : 04;
    last = chmod(path.c_str(), (entry.st_mode & 07777) | granted) == 0;
  }
  return last;
}

InstallerStatus RepairInstallFolderPermissions() {
  const STL::String folder = ToForwardSlashes(GetInstallerState().InstallPath);
  if (CheckPosixPermission(folder.c_str(), kRequestRead | kRequestExecute, kPermissionOthers)) return InstallerStatus();
  if (!GrantOthersReadWriteRecursive(folder.c_str())) {
    // A warning and not an error, as the folder may still serve the user who installs.
    return InstallerStatus(InstallerStatus::kWarning, FormatText("Could not set permissions for folder %s", folder.c_str()),
                           Action(Action::kNone, "none"));
  }
  return InstallerStatus();
}
