/*
 * Tells whether a path is missing, a directory or a file, and removes or moves entries within
 * given root folders. The free functions ask the disk on each call, while ListingCache shares
 * folder listings, resolved folder spellings and open folder handles between probes. A cached
 * probe tries the exact spelling first and reads folders only when that fails. NoteAdded and
 * NoteRemoved must follow each change the owner makes, since later probes trust what is kept.
 */
#include "DiskProbe.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "ConflictManager/InstallerPaths.h"
#include "Quorvane/Sys/Debug.h"
#include "Quorvane/Sys/File.h"
#include "Quorvane/Sys/Path.h"

namespace STL = Quorvane::STL;

namespace ConflictDisk {

namespace {

// Resolve calls itself once per parent folder, so this bounds the stack used by a very long path;
// anything deeper counts as missing.
constexpr int kDeepestResolve = 256;
// Folder handles kept open at once; more, and all are closed and opened again as needed.
constexpr size_t kMostHandles = 256;

STL::String Slashed(const char* path) {
  STL::String text(path != nullptr ? path : "");
  for (char& character : text) {
    if (character == '\\') character = '/';
  }
  if (text.empty()) text.push_back('/');
  return text;
}

// Changes ASCII letters only. Other bytes stay as they are, so accented letters in UTF-8 names
// still have to match exactly.
STL::String Lower(const char* text) {
  STL::String result(text);
  for (char& character : result) {
    if (character >= 'A' && character <= 'Z') character = static_cast<char>(character - 'A' + 'a');
  }
  return result;
}

// Whatever is not a directory counts as a file, links and devices included. For a directory
// readOnly is left untouched, so the caller has to preset it. A link is never reported read-only,
// because access would follow it and judge its target.
int ClassifyStatus(const STL::String& path, const struct stat& status, bool* readOnly, uid_t user) {
  if (S_ISDIR(status.st_mode)) return Quorvane::File::kKindDirectory;
  // The owner's write bit answers for the owner's own files without another call.
  if (readOnly != nullptr) {
    const bool ownWritable = status.st_uid == user && (status.st_mode & S_IWUSR) != 0;
    *readOnly = !S_ISLNK(status.st_mode) && !ownWritable && access(path.c_str(), W_OK) != 0;
  }
  return Quorvane::File::kKindFile;
}

int Classify(const STL::String& path, bool* readOnly, uid_t user) {
  struct stat status;
  if (lstat(path.c_str(), &status) != 0) return Quorvane::File::kKindMissing;
  return ClassifyStatus(path, status, readOnly, user);
}

// The exact spelling first; a missing spelling goes to the file layer, which also finds the name
// under another letter case.
int Probe(const char* path, bool* readOnly) {
  if (path == nullptr) return Quorvane::File::kKindMissing;
  const STL::String converted = Slashed(path);
  struct stat status;
  if (lstat(converted.c_str(), &status) == 0) return ClassifyStatus(converted, status, readOnly, geteuid());
  // Only a name that was not found can exist under another letter case; other failures, such as a
  // denied folder, end here as missing.
  if (errno != ENOENT && errno != ENOTDIR) return Quorvane::File::kKindMissing;
  const int kind = Quorvane::File::Exists(path[0] != '\0' ? path : "\\");
  if (kind == Quorvane::File::kKindFile && readOnly != nullptr) *readOnly = Quorvane::File::IsReadOnly(path);
  return kind;
}

}  // namespace

int Kind(const char* path) { return Probe(path, nullptr); }

bool MayBeLink(const char* path) {
  if (path == nullptr) return true;
  struct stat status;
  return lstat(Slashed(path).c_str(), &status) != 0 || S_ISLNK(status.st_mode);
}

static STL::String Backslashed(const char* path) {
  STL::String text(path != nullptr ? path : "");
  for (char& character : text) {
    if (character == '/') character = '\\';
  }
  return text;
}

// With roots "\opt" and "\opt\app", the path "/opt/app/x" lies under both and gets the second,
// which is longer. The result points into roots, so it is valid only while that vector is
// unchanged.
const STL::String* RootFor(const Roots& roots, const char* path) {
  if (path == nullptr) return nullptr;
  const STL::String text = Backslashed(path);
  const STL::String* best = nullptr;
  for (const STL::String& root : roots) {
    if (IsPathUnderFolder(text, root, true) && (best == nullptr || root.size() > best->size())) best = &root;
  }
  return best;
}

bool Remove(const Roots& roots, const char* path, bool folder) {
  const STL::String* root = RootFor(roots, path);
  if (root == nullptr) return folder ? Quorvane::File::RemoveDirectory(path) : Quorvane::File::Delete(path);
  return folder ? Quorvane::File::RemoveDirectoryBeneath(root->c_str(), path) : Quorvane::File::DeleteBeneath(root->c_str(), path);
}

bool Move(const Roots& roots, const char* from, const char* to) {
  const STL::String* root = RootFor(roots, from);
  // Both names must stand below the same root; the commit's moves are between siblings.
  if (root == nullptr || !IsPathUnderFolder(Backslashed(to), *root, true)) {
    // A plain move is allowed only when neither name has a root. Otherwise the move is refused
    // with the link error, which FailedOnLink then reports. The root comes from the source alone:
    // with roots "\a" and "\a\b", moving "\a\b\x" to "\a\y" is refused.
    if (root == nullptr && RootFor(roots, to) == nullptr) return Quorvane::File::Move(from, to);
    Quorvane::Debug::SetLastError(Quorvane::File::kErrorLinkInPath);
    return false;
  }
  return Quorvane::File::MoveBeneath(root->c_str(), from, to);
}

// Reads the shared last error, so ask right after the failed call, before another one can
// overwrite it.
bool FailedOnLink() { return Quorvane::Debug::GetLastError() == Quorvane::File::kErrorLinkInPath; }

// Finds the parent's real spelling first, then looks the last name up in that folder's listing. If
// the disk holds "/data/Maps", asking for "/Data/maps" resolves "/" to itself, finds "data" there,
// then finds "Maps" in "/data".
STL::String ListingCache::Resolve(const STL::String& path, int depth, int exactError) {
  struct stat status;
  if (exactError == 0) {
    if (lstat(path.c_str(), &status) == 0) return path;
    exactError = errno;
  }
  if ((exactError != ENOENT && exactError != ENOTDIR) || depth > kDeepestResolve) return STL::String();
  const size_t slash = path.find_last_of('/');
  // Without a parent or a last name there is nothing to look up. This also ends the recursion at
  // "/".
  if (slash == STL::String::npos || slash + 1 == path.size()) return STL::String();
  const STL::String parentPath = slash == 0 ? STL::String("/") : path.substr(0, slash);
  auto folder = folders_.find(parentPath);
  // A missing parent is kept too, as an empty string, so further names below it cost no more disk
  // calls.
  if (folder == folders_.end()) folder = folders_.emplace(parentPath, Resolve(parentPath, depth + 1)).first;
  const STL::String parent = folder->second;
  if (parent.empty()) return STL::String();
  auto listing = listings_.find(parent);
  if (listing == listings_.end()) {
    // The listing is stored before the folder is opened, so one that cannot be read is remembered
    // as empty and not tried again for each name.
    listing = listings_.emplace(parent, Listing()).first;
    if (DIR* dir = opendir(parent.c_str())) {
      while (const dirent* entry = readdir(dir)) listing->second.Add(entry->d_name);
      closedir(dir);
    }
  }
  auto found = listing->second.names.find(Lower(path.c_str() + slash + 1));
  if (found == listing->second.names.end()) return STL::String();
  STL::String resolved;
  if (parent != "/") resolved.append(parent);
  resolved.push_back('/');
  resolved.append(found->second);
  return resolved;
}

int ListingCache::Kind(const char* path, bool* readOnly, bool listed) {
  if (readOnly != nullptr) *readOnly = false;
  if (path == nullptr) return Quorvane::File::kKindMissing;
  // The path in "/" form, in a buffer kept between probes.
  STL::String& text = slashed_;
  text.assign(path);
  for (char& character : text) {
    if (character == '\\') character = '/';
  }
  if (text.empty()) text.push_back('/');
  if (listed) {
    const size_t slash = text.find_last_of('/');
    // Listings are keyed by the spelling on disk. A folder asked for in another letter case finds
    // none here and goes on to the disk.
    auto listing = slash == STL::String::npos ? listings_.end() : listings_.find(std::string_view(text).substr(0, slash));
    if (listing != listings_.end()) {
      const char* name = text.c_str() + slash + 1;
      // The filter is asked first because it spares most absent names the lower-case copy. It
      // still holds names that were removed since, so the map has the last word.
      if (!listing->second.filter.MayHold(NameFilter::Hash(name)) || listing->second.names.count(Lower(name)) == 0) {
        return Quorvane::File::kKindMissing;
      }
    }
  }
  // The exact spelling answers most probes with one call.
  struct stat status;
  if (StatExact(text, status) == 0) return ClassifyStatus(text, status, readOnly, user_);
  // errno still belongs to the failed StatExact, so no other call may come between them. Passing
  // it on saves Resolve a second lstat.
  const STL::String resolved = Resolve(text, 0, errno);
  return resolved.empty() ? Quorvane::File::kKindMissing : Classify(resolved, readOnly, user_);
}

void ListingCache::NoteAdded(const char* path) {
  const STL::String text = Slashed(path);
  const size_t slash = text.find_last_of('/');
  if (slash == STL::String::npos) return;
  // For "/data" the part before the slash is empty, but Resolve keeps the root's listing under
  // "/".
  auto listing = listings_.find(slash == 0 ? std::string_view("/") : std::string_view(text).substr(0, slash));
  if (listing != listings_.end()) {
    const char* name = text.c_str() + slash + 1;
    // Add keeps an existing entry, so the old one goes first. Otherwise "README.txt" written over
    // "readme.txt" would still resolve to the old spelling.
    listing->second.names.erase(Lower(name));
    listing->second.Add(name);
  }
  // The path may have been remembered as a missing folder, both here and as a handle of -1.
  folders_.erase(text);
  ForgetHandle(text);
}

// Drops what is kept for this very path only; folders below it need calls of their own.
void ListingCache::NoteRemoved(const char* path) {
  const STL::String text = Slashed(path);
  const size_t slash = text.find_last_of('/');
  if (slash == STL::String::npos) return;
  auto listing = listings_.find(slash == 0 ? std::string_view("/") : std::string_view(text).substr(0, slash));
  if (listing != listings_.end()) listing->second.names.erase(Lower(text.c_str() + slash + 1));
  // A removed folder takes its listing and its spelling along.
  listings_.erase(text);
  folders_.erase(text);
  // An open handle stays tied to the removed folder, so a new folder of the same name would be
  // probed through the old one.
  ForgetHandle(text);
}

void ListingCache::Listing::Add(const char* name) {
  // When two names differ only in letter case, the first one added is kept.
  if (names.emplace(Lower(name), name).second) filter.Add(NameFilter::Hash(name));
}

ListingCache::ListingCache() : user_(geteuid()) {}

ListingCache::~ListingCache() { CloseHandles(); }

// The cache owns the returned descriptor, and the next call may close it, so use it at once and
// don't store it.
int ListingCache::FolderHandle(const char* folder, size_t length) {
  const uint64_t hash = NameFilter::Hash(std::string_view(folder, length));
  auto found = handles_.find(hash);
  if (found != handles_.end()) {
    const Handle& handle = found->second;
    // Two folders with the same hash share one slot. The later one gets -1 and is probed by its
    // full path instead.
    return handle.folder.size() == length && std::memcmp(handle.folder.data(), folder, length) == 0 ? handle.descriptor : -1;
  }
  if (handles_.size() >= kMostHandles) CloseHandles();
  Handle handle{STL::String(folder, length), -1};
  // O_PATH is enough for fstatat and needs no read permission on the folder itself. O_CLOEXEC
  // keeps the handle out of programs started later.
  handle.descriptor = open(handle.folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  const int descriptor = handle.descriptor;
  handles_.emplace(hash, std::move(handle));
  return descriptor;
}

// "/data/a.txt" becomes the name "a.txt" looked up in the handle of "/data". Names directly under
// "/", relative names and paths ending in a slash take the plain lstat.
int ListingCache::StatExact(const STL::String& path, struct stat& status) {
  const size_t slash = path.find_last_of('/');
  if (slash == STL::String::npos || slash == 0 || slash + 1 == path.size()) return lstat(path.c_str(), &status);
  const int folder = FolderHandle(path.c_str(), slash);
  // The full lstat settles both a missing folder and a hash collision, and sets the errno that
  // Kind passes on.
  if (folder < 0) return lstat(path.c_str(), &status);
  return fstatat(folder, path.c_str() + slash + 1, &status, AT_SYMLINK_NOFOLLOW);
}

void ListingCache::ForgetHandle(const STL::String& folder) {
  // The folder's name is not compared. On a collision another folder's handle is dropped, which
  // costs only opening it again.
  auto found = handles_.find(NameFilter::Hash(folder));
  if (found == handles_.end()) return;
  if (found->second.descriptor >= 0) close(found->second.descriptor);
  handles_.erase(found);
}

void ListingCache::CloseHandles() {
  for (const auto& item : handles_) {
    if (item.second.descriptor >= 0) close(item.second.descriptor);
  }
  handles_.clear();
}

void ListingCache::Clear() {
  CloseHandles();
  listings_.clear();
  folders_.clear();
  user_ = geteuid();
}

}  // namespace ConflictDisk
