#include "DiskProbe.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "Quorvane/Sys/File.h"
#include "Quorvane/Sys/Path.h"

namespace STL = Quorvane::STL;

namespace ConflictDisk {

namespace {

constexpr int kDeepestResolve = 256;

STL::String Slashed(const char* path) {
  STL::String text(path != nullptr ? path : "");
  for (char& character : text) {
    if (character == '\\') character = '/';
  }
  if (text.empty()) text.push_back('/');
  return text;
}

STL::String Lower(const char* text) {
  STL::String result(text);
  for (char& character : result) {
    if (character >= 'A' && character <= 'Z') character = static_cast<char>(character - 'A' + 'a');
  }
  return result;
}

int ClassifyStatus(const STL::String& path, const struct stat& status, bool* readOnly) {
  if (S_ISDIR(status.st_mode)) return Quorvane::File::kKindDirectory;
  // The owner's write bit answers for the owner's own files without another call.
  if (readOnly != nullptr) {
    const bool ownWritable = status.st_uid == geteuid() && (status.st_mode & S_IWUSR) != 0;
    *readOnly = !S_ISLNK(status.st_mode) && !ownWritable && access(path.c_str(), W_OK) != 0;
  }
  return Quorvane::File::kKindFile;
}

int Classify(const STL::String& path, bool* readOnly) {
  struct stat status;
  if (lstat(path.c_str(), &status) != 0) return Quorvane::File::kKindMissing;
  return ClassifyStatus(path, status, readOnly);
}

// The exact spelling first; a missing spelling goes to the file layer, which also finds the name
// under another letter case.
int Probe(const char* path, bool* readOnly) {
  if (path == nullptr) return Quorvane::File::kKindMissing;
  const STL::String converted = Slashed(path);
  struct stat status;
  if (lstat(converted.c_str(), &status) == 0) return ClassifyStatus(converted, status, readOnly);
  if (errno != ENOENT && errno != ENOTDIR) return Quorvane::File::kKindMissing;
  const int kind = Quorvane::File::Exists(path[0] != '\0' ? path : "\\");
  if (kind == Quorvane::File::kKindFile && readOnly != nullptr) *readOnly = Quorvane::File::IsReadOnly(path);
  return kind;
}

}  // namespace

int Kind(const char* path) { return Probe(path, nullptr); }

int KindAndReadOnly(const char* path, bool& readOnly) {
  readOnly = false;
  return Probe(path, &readOnly);
}

STL::String ListingCache::Resolve(const STL::String& path, int depth, int exactError) {
  struct stat status;
  if (exactError == 0) {
    if (lstat(path.c_str(), &status) == 0) return path;
    exactError = errno;
  }
  if ((exactError != ENOENT && exactError != ENOTDIR) || depth > kDeepestResolve) return STL::String();
  const size_t slash = path.find_last_of('/');
  if (slash == STL::String::npos || slash + 1 == path.size()) return STL::String();
  const STL::String parentPath = slash == 0 ? STL::String("/") : path.substr(0, slash);
  auto folder = folders_.find(parentPath);
  if (folder == folders_.end()) folder = folders_.emplace(parentPath, Resolve(parentPath, depth + 1)).first;
  const STL::String parent = folder->second;
  if (parent.empty()) return STL::String();
  auto listing = listings_.find(parent);
  if (listing == listings_.end()) {
    listing = listings_.emplace(parent, Names()).first;
    if (DIR* dir = opendir(parent.c_str())) {
      while (const dirent* entry = readdir(dir)) listing->second.emplace(Lower(entry->d_name), entry->d_name);
      closedir(dir);
    }
  }
  auto found = listing->second.find(Lower(path.c_str() + slash + 1));
  if (found == listing->second.end()) return STL::String();
  STL::String resolved;
  if (parent != "/") resolved.append(parent);
  resolved.push_back('/');
  resolved.append(found->second);
  return resolved;
}

int ListingCache::Kind(const char* path, bool* readOnly, bool listed) {
  if (readOnly != nullptr) *readOnly = false;
  if (path == nullptr) return Quorvane::File::kKindMissing;
  const STL::String text = Slashed(path);
  if (listed) {
    const size_t slash = text.find_last_of('/');
    auto listing = slash == STL::String::npos ? listings_.end() : listings_.find(text.substr(0, slash));
    if (listing != listings_.end() && listing->second.count(Lower(text.c_str() + slash + 1)) == 0) return Quorvane::File::kKindMissing;
  }
  // The exact spelling answers most probes with one call.
  struct stat status;
  if (lstat(text.c_str(), &status) == 0) return ClassifyStatus(text, status, readOnly);
  const STL::String resolved = Resolve(text, 0, errno);
  return resolved.empty() ? Quorvane::File::kKindMissing : Classify(resolved, readOnly);
}

void ListingCache::NoteAdded(const char* path) {
  const STL::String text = Slashed(path);
  const size_t slash = text.find_last_of('/');
  if (slash == STL::String::npos) return;
  auto listing = listings_.find(slash == 0 ? STL::String("/") : text.substr(0, slash));
  if (listing != listings_.end()) listing->second[Lower(text.c_str() + slash + 1)] = text.substr(slash + 1);
  folders_.erase(text);
}

void ListingCache::NoteRemoved(const char* path) {
  const STL::String text = Slashed(path);
  const size_t slash = text.find_last_of('/');
  if (slash == STL::String::npos) return;
  auto listing = listings_.find(slash == 0 ? STL::String("/") : text.substr(0, slash));
  if (listing != listings_.end()) listing->second.erase(Lower(text.c_str() + slash + 1));
  // A removed folder takes its listing and its spelling along.
  listings_.erase(text);
  folders_.erase(text);
}

void ListingCache::Clear() {
  listings_.clear();
  folders_.clear();
}

}  // namespace ConflictDisk
