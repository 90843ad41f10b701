/*
 * Turns a root and a path into an open parent folder and a last name, for use with the *at system
 * calls. Resolve strips the root, checks the components, opens the parent through OpenFolders and
 * then looks up the last name without following it. OpenFolders tries a single openat2 call and
 * otherwise walks with OpenOne. The constructor gives a failure that set no code a general one, so
 * a zero error means the folder is open.
 */
#include "File/BeneathPath.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "Quorvane/Sys/File.h"
#include "File/PosixPath.h"

namespace Quorvane::File {

namespace {

constexpr int kErrorFailed = 8;
// An O_PATH handle can be the base of *at calls without read permission on the folder.
constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;

// Cleared once the kernel says it has no openat2 (or a filter forbids it).
std::atomic<bool> gHaveOpenat2{true};

bool IsDot(const char* name, size_t length) {
  return (length == 1 && name[0] == '.') || (length == 2 && name[0] == '.' && name[1] == '.');
}

// The entry of the folder whose name equals name without regard to ASCII case; of several, the
// smallest in byte order, as the file layer chooses.
bool FindNoCase(int folder, const char* name, size_t length, PathBuffer& found) {
  // An O_PATH handle cannot be listed, so the folder is opened again for reading.
  const int listing = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return false;
  DIR* dir = fdopendir(listing);
  if (dir == nullptr) {
    // fdopendir takes over the descriptor only when it succeeds; from then on closedir closes it.
    close(listing);
    return false;
  }
  bool any = false;
  while (const dirent* entry = readdir(dir)) {
    if (std::strlen(entry->d_name) != length || strncasecmp(entry->d_name, name, length) != 0) continue;
    // readdir promises no order, so all matches are compared: of "data" and "Data", "Data" wins.
    if (any && std::strcmp(entry->d_name, found.CStr()) >= 0) continue;
    found.Assign(entry->d_name);
    any = true;
  }
  closedir(dir);
  return any;
}

}  // namespace

BeneathPath::BeneathPath(const char* root, const char* path) {
  if (!Resolve(root, path) && error_ == 0) error_ = kErrorFailed;
}

BeneathPath::~BeneathPath() {
  if (folder_ >= 0) close(folder_);
}

int BeneathPath::OpenOne(int folder, const char* name, size_t length) {
  PathBuffer component;
  component.Append(name, length);
  int child = openat(folder, component.CStr(), kFolderFlags | O_NOFOLLOW);
  if (child < 0 && errno == ENOENT) {
    PathBuffer found;
    if (FindNoCase(folder, name, length, found)) {
      component.Assign(found.CStr());
      child = openat(folder, component.CStr(), kFolderFlags | O_NOFOLLOW);
    }
  }
  if (child >= 0) return child;
  const int saved = errno;
  struct stat status;
  // With O_PATH and O_DIRECTORY, a link met under O_NOFOLLOW gives ENOTDIR, the same as a plain
  // file, so fstatat has to tell them apart.
  if (saved == ELOOP || (saved == ENOTDIR && fstatat(folder, component.CStr(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
                         S_ISLNK(status.st_mode))) {
    error_ = kErrorLinkInPath;
  }
  // fstatat may have changed errno, which should still tell why the open failed.
  errno = saved;
  return -1;
}

int BeneathPath::OpenFolders(int root, const PathBuffer& relative, size_t lastSlash) {
  PathBuffer folders;
  folders.Append(relative.CStr(), lastSlash);
  if (gHaveOpenat2.load(std::memory_order_relaxed)) {
    open_how how{};
    how.flags = kFolderFlags;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    const long opened = syscall(SYS_openat2, root, folders.CStr(), &how, sizeof how);
    if (opened >= 0) return static_cast<int>(opened);
    // ELOOP reports a link and EXDEV a step out of the root. Both are final answers, so the walk
    // is not tried.
    if (errno == ELOOP || errno == EXDEV) {
      error_ = kErrorLinkInPath;
      return -1;
    }
    if (errno == ENOSYS || errno == EPERM || errno == E2BIG) gHaveOpenat2.store(false, std::memory_order_relaxed);
    // Anything else (a name spelled in another case among them): one component at a time.
  }
  // The walk closes each folder as it moves on; the duplicate keeps the caller's root open.
  int folder = dup(root);
  if (folder < 0) return -1;
  for (size_t start = 0; start < lastSlash;) {
    const char* slash = static_cast<const char*>(std::memchr(folders.CStr() + start, '/', lastSlash - start));
    const size_t end = slash != nullptr ? static_cast<size_t>(slash - folders.CStr()) : lastSlash;
    const int child = OpenOne(folder, folders.CStr() + start, end - start);
    close(folder);
    if (child < 0) return -1;
    folder = child;
    start = end + 1;
  }
  return folder;
}

bool BeneathPath::Resolve(const char* root, const char* path) {
  if (root == nullptr || path == nullptr || root[0] == '\0') return false;
  PathBuffer base;
  base.AssignConverted(root);
  while (base.Length() > 1 && base[base.Length() - 1] == '/') base.Truncate(base.Length() - 1);
  PathBuffer full;
  full.AssignConverted(path);
  // Below the root, as the file layer compares names: without regard to ASCII case.
  const size_t prefix = base.Length() == 1 ? 0 : base.Length();
  // Root "/data/app" has prefix 9: "/data/app/x" passes, while "/data/app2/x" fails because index
  // 9 is not a slash. For root "/" the prefix is 0, so only the leading slash is tested.
  if (full.Length() <= prefix + 1 || strncasecmp(full.CStr(), base.CStr(), prefix) != 0 || full[prefix] != '/') {
    error_ = kErrorLinkInPath;
    return false;
  }
  PathBuffer relative;
  relative.Append(full.CStr() + prefix + 1, full.Length() - prefix - 1);
  while (!relative.Empty() && relative[relative.Length() - 1] == '/') relative.Truncate(relative.Length() - 1);
  // Every component must be a plain name: no ".", no "..", no empty one.
  size_t lastSlash = 0;
  bool anySlash = false;
  // The bound is inclusive so that an empty relative path, left by "/data/app//", enters the loop
  // and is refused. For "a/b/c" lastSlash ends at 3.
  for (size_t start = 0; start <= relative.Length();) {
    const char* slash = std::strchr(relative.CStr() + start, '/');
    const size_t end = slash != nullptr ? static_cast<size_t>(slash - relative.CStr()) : relative.Length();
    if (end == start || IsDot(relative.CStr() + start, end - start)) {
      error_ = kErrorLinkInPath;
      return false;
    }
    if (slash == nullptr) break;
    lastSlash = end;
    anySlash = true;
    start = end + 1;
  }
  PosixPath rootPath(base.CStr());
  // No O_NOFOLLOW here: the root itself may be or contain a link; only what lies below it is
  // restricted.
  const int rootFolder = rootPath.Try([](const char* p) { return open(p, kFolderFlags); });
  if (rootFolder < 0) return false;
  // Without a slash the root is the parent. The duplicate gives folder_ a descriptor of its own,
  // since rootFolder is closed either way.
  folder_ = anySlash ? OpenFolders(rootFolder, relative, lastSlash) : dup(rootFolder);
  close(rootFolder);
  if (folder_ < 0) return false;
  const char* last = relative.CStr() + (anySlash ? lastSlash + 1 : 0);
  name_.Assign(last);
  struct stat status;
  // A missing last name still resolves, with Present() false, so callers can create it. Other
  // fstatat failures also end with Present() false.
  if (fstatat(folder_, name_.CStr(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
    present_ = true;
  } else if (errno == ENOENT) {
    PathBuffer found;
    if (FindNoCase(folder_, last, std::strlen(last), found)) {
      name_.Assign(found.CStr());
      present_ = true;
    }
  }
  return true;
}

}  // namespace Quorvane::File
