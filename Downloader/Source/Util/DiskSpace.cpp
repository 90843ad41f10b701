/*
 * Answers whether a download fits on its volume and makes existing files writable. GetFreeSpace
 * measures the volume behind a path, and GetRequiredSpace sums what the files still need. Both
 * hold back a reserve, so the two results can be compared directly.
 */
#include "Downloader/DiskSpace.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>

#include "Quorvane/Sys/File.h"
#include "Quorvane/Sys/Path.h"

namespace Downloader {

namespace {

constexpr uint64_t kRootReserve = 52428800;  // kept free on the system's own volume
constexpr uint64_t kRequiredReserve = 1048576;

}  // namespace

uint64_t GetFreeSpace(const char* path) {
  if (path == nullptr || path[0] == '\0') return 0;
  char slashed[1024];
  Quorvane::String::CopyWithSlashes(path, slashed, sizeof slashed);
  char absolute[1024];
  if (!Quorvane::File::GetAbsolutePath(slashed, absolute, sizeof absolute)) return 0;
  Quorvane::STL::String folder = absolute;
  struct stat item {};
  // A path not made yet counts by its nearest existing parent.
  while (stat(folder.c_str(), &item) != 0) {
    // Only a missing part sends the search upwards; any other error, such as denied access,
    // reports no space.
    if (errno != ENOENT && errno != ENOTDIR) return 0;
    const size_t slash = folder.find_last_of('/');
    if (slash == Quorvane::STL::String::npos) return 0;
    folder.resize(slash == 0 ? 1 : slash);
  }
  if (!S_ISDIR(item.st_mode)) {
    const size_t slash = folder.find_last_of('/');
    folder.resize(slash == 0 || slash == Quorvane::STL::String::npos ? 1 : slash);
    if (stat(folder.c_str(), &item) != 0) return 0;
  }
  struct statvfs volume {};
  if (statvfs(folder.c_str(), &volume) != 0) return 0;
  uint64_t free = static_cast<uint64_t>(volume.f_bavail) * volume.f_frsize;
  struct stat root {};
  // The reserve applies only if the folder shares the root's device: 60000000 free bytes become
  // 7571200, and less than the reserve becomes 0.
  if (stat("/", &root) == 0 && root.st_dev == item.st_dev) free = free > kRootReserve ? free - kRootReserve : 0;
  return free;
}

// Adds to *total without clearing it, so the caller sets the starting value.
bool GetRequiredSpace(const RequiredFiles& files, uint64_t* total) {
  for (const auto& [path, wanted] : files) {
    Quorvane::File::FileInfo info{};
    uint64_t current = 0;
    if (Quorvane::File::GetFileInfo(path.c_str(), &info) && info.size > 0) current = static_cast<uint64_t>(info.size);
    // A ".part" file holds the data in place: what it has stored already takes no more room.
    struct stat part {};
    const Quorvane::STL::String partPath = path + ".part";
    if (current < wanted && stat(partPath.c_str(), &part) == 0 && S_ISREG(part.st_mode)) {
      // st_blocks counts 512-byte units really allocated, so holes in a sparse file still count as
      // needed. With 1000000 wanted and 1000 blocks stored, 488000 are added.
      const uint64_t stored = static_cast<uint64_t>(part.st_blocks) * 512;
      if (stored > current) current = stored;
    }
    if (wanted > current) *total += wanted - current;
  }
  *total += kRequiredReserve;
  return true;
}

bool ClearLockedFlag(const char* path) {
  if (path == nullptr) return false;
  struct stat item {};
  if (lstat(path, &item) != 0 || S_ISLNK(item.st_mode)) return false;
  bool unlocked = true;
  // O_NOFOLLOW refuses a link put there since the lstat, and O_NONBLOCK keeps a FIFO from blocking
  // the open.
  const int descriptor = open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (descriptor >= 0) {
    int flags = 0;
    // A file that cannot be opened, or a file system without these flags, is no failure; only a
    // flag that is set and cannot be cleared is.
    if (ioctl(descriptor, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_IMMUTABLE_FL) != 0) {
      flags &= ~FS_IMMUTABLE_FL;
      unlocked = ioctl(descriptor, FS_IOC_SETFLAGS, &flags) == 0;
    }
    close(descriptor);
  }
  if (!unlocked) return false;
  // Comes after the flag, since an immutable file refuses a mode change.
  if ((item.st_mode & S_IWUSR) == 0 && chmod(path, (item.st_mode & 07777) | S_IWUSR) != 0) return false;
  return true;
}

}  // namespace Downloader
