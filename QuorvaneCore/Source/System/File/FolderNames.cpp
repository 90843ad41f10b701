#include "File/FolderNames.h"

#include <dirent.h>

#include <cstring>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "File/PathBuffer.h"
#include "Quorvane/Sys/Mutex.h"

namespace Quorvane::File::FolderNames {

namespace {

// Past these a folder is read each time rather than kept: the cache stays small.
constexpr size_t kMostFolders = 64;
constexpr size_t kMostNamesPerFolder = 200000;
constexpr size_t kMostNames = 1000000;

struct Times {
  dev_t device;
  ino_t inode;
  timespec modified;
  timespec changed;
};

Times TimesOf(const struct stat& status) { return {status.st_dev, status.st_ino, status.st_mtim, status.st_ctim}; }

bool Same(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }
bool Same(const Times& a, const Times& b) {
  return a.device == b.device && a.inode == b.inode && Same(a.modified, b.modified) && Same(a.changed, b.changed);
}

std::string Folded(const char* name, size_t length) {
  std::string folded(name, length);
  for (char& character : folded) {
    if (character >= 'A' && character <= 'Z') character = static_cast<char>(character - 'A' + 'a');
  }
  return folded;
}

// The standard allocator, not the core one: the file layer serves the core allocator's own users
// while they shut down, after which this cache may still be asked.
struct Entry {
  Times times{};
  std::unordered_map<std::string, std::vector<std::string>> names;  // folded -> spellings
  size_t count = 0;
  uint64_t generation = 0;
  uint64_t lastUse = 0;
  bool changing = false;  // a Change is between Begin and End
};

struct Cache {
  Thread::Mutex mutex;
  std::unordered_map<std::string, Entry> folders;
  size_t names = 0;
  uint64_t clock = 0;
};

// Never destroyed: file calls may come from other static destructors.
Cache& TheCache() {
  alignas(Cache) static unsigned char storage[sizeof(Cache)];
  static Cache* cache = new (storage) Cache;
  return *cache;
}

void Erase(Cache& cache, const std::string& folder) {
  auto found = cache.folders.find(folder);
  if (found == cache.folders.end()) return;
  cache.names -= found->second.count;
  cache.folders.erase(found);
}

void EvictToFit(Cache& cache, size_t incoming) {
  while (!cache.folders.empty() && (cache.folders.size() >= kMostFolders || cache.names + incoming > kMostNames)) {
    auto oldest = cache.folders.begin();
    for (auto item = cache.folders.begin(); item != cache.folders.end(); ++item) {
      if (item->second.lastUse < oldest->second.lastUse) oldest = item;
    }
    cache.names -= oldest->second.count;
    cache.folders.erase(oldest);
  }
}

void AddName(Entry& entry, const char* name) {
  std::vector<std::string>& spellings = entry.names[Folded(name, std::strlen(name))];
  for (const std::string& spelling : spellings) {
    if (spelling == name) return;
  }
  spellings.emplace_back(name);
  ++entry.count;
}

void RemoveName(Entry& entry, const char* name) {
  auto found = entry.names.find(Folded(name, std::strlen(name)));
  if (found == entry.names.end()) return;
  std::vector<std::string>& spellings = found->second;
  for (size_t index = 0; index < spellings.size(); ++index) {
    if (spellings[index] != name) continue;
    spellings.erase(spellings.begin() + static_cast<std::ptrdiff_t>(index));
    --entry.count;
    break;
  }
  if (spellings.empty()) entry.names.erase(found);
}

// The smallest listed spelling of folded, or nullptr.
const std::string* Smallest(const Entry& entry, const std::string& folded) {
  auto found = entry.names.find(folded);
  if (found == entry.names.end()) return nullptr;
  const std::string* smallest = nullptr;
  for (const std::string& spelling : found->second) {
    if (smallest == nullptr || spelling < *smallest) smallest = &spelling;
  }
  return smallest;
}

bool StillThere(const char* folder, const std::string& name) {
  PathBuffer path;
  path.Assign(folder);
  path.Append('/');
  path.Append(name.c_str(), name.size());
  struct stat status;
  return lstat(path.CStr(), &status) == 0;
}

// What a read of the folder gives: the listing, or only the answer when it is too big to keep.
bool ReadFolder(const char* folder, const std::string& folded, Entry& entry, std::string& answer, bool& keep) {
  DIR* dir = opendir(folder);
  if (dir == nullptr) return false;
  keep = true;
  bool any = false;
  while (const dirent* item = readdir(dir)) {
    const size_t length = std::strlen(item->d_name);
    if ((length == 1 && item->d_name[0] == '.') || (length == 2 && std::strcmp(item->d_name, "..") == 0)) continue;
    if (length == folded.size() && Folded(item->d_name, length) == folded && (!any || std::strcmp(item->d_name, answer.c_str()) < 0)) {
      answer.assign(item->d_name, length);
      any = true;
    }
    if (!keep) continue;
    AddName(entry, item->d_name);
    if (entry.count > kMostNamesPerFolder) {
      keep = false;
      entry.names.clear();
      entry.count = 0;
    }
  }
  closedir(dir);
  return any;
}

}  // namespace

bool FindNoCase(const char* folder, const struct stat& status, const char* name, size_t length, char (&found)[256]) {
  if (length >= sizeof found) return false;
  const std::string folded = Folded(name, length);
  const Times times = TimesOf(status);
  Cache& cache = TheCache();
  {
    Thread::ScopedLock lock(cache.mutex);
    auto item = cache.folders.find(folder);
    if (item != cache.folders.end() && Same(item->second.times, times)) {
      item->second.lastUse = ++cache.clock;
      const std::string* spelling = Smallest(item->second, folded);
      if (spelling == nullptr) return false;
      // A name we list must be there; one that went without changing the folder's times (a
      // change made alongside ours) sends us to read the folder again.
      const std::string copy = *spelling;
      if (StillThere(folder, copy)) {
        std::memcpy(found, copy.c_str(), length + 1);
        return true;
      }
      Erase(cache, folder);
    }
  }
  // The read runs unlocked; status was taken before it, so a change made during the read leaves
  // the folder with other times than the kept ones and the next search reads it again.
  Entry entry;
  std::string answer;
  bool keep = false;
  const bool any = ReadFolder(folder, folded, entry, answer, keep);
  if (any) std::memcpy(found, answer.c_str(), length + 1);
  Thread::ScopedLock lock(cache.mutex);
  Erase(cache, folder);
  if (!keep) return any;
  EvictToFit(cache, entry.count);
  entry.times = times;
  entry.generation = ++cache.clock;
  entry.lastUse = cache.clock;
  cache.names += entry.count;
  cache.folders.emplace(folder, std::move(entry));
  return any;
}

Change Begin(const char* folder, const struct stat& before) {
  Change change;
  change.folder = folder;
  Cache& cache = TheCache();
  Thread::ScopedLock lock(cache.mutex);
  auto item = cache.folders.find(folder);
  if (item == cache.folders.end()) return change;
  // Two changes at once cannot be told apart afterwards: the folder is read again instead.
  if (item->second.changing || !Same(item->second.times, TimesOf(before))) {
    Erase(cache, folder);
    return change;
  }
  item->second.changing = true;
  change.generation = item->second.generation;
  change.tracked = true;
  return change;
}

void End(const Change& change, bool done, const char* added, const char* removed) {
  Cache& cache = TheCache();
  if (!change.tracked) {
    // A search may have read the folder while the change was being made.
    if (done) Forget(change.folder);
    return;
  }
  struct stat after;
  const bool known = !done || stat(change.folder, &after) == 0;
  Thread::ScopedLock lock(cache.mutex);
  auto item = cache.folders.find(change.folder);
  if (item == cache.folders.end()) return;
  Entry& entry = item->second;
  if (entry.generation != change.generation) {
    Erase(cache, change.folder);
    return;
  }
  entry.changing = false;
  if (!done) return;
  if (!known || after.st_dev != entry.times.device || after.st_ino != entry.times.inode) {
    Erase(cache, change.folder);
    return;
  }
  const size_t count = entry.count;
  if (added != nullptr) AddName(entry, added);
  if (removed != nullptr) RemoveName(entry, removed);
  cache.names = cache.names - count + entry.count;
  if (entry.count > kMostNamesPerFolder || cache.names > kMostNames) {
    Erase(cache, change.folder);
    return;
  }
  entry.times = TimesOf(after);
  entry.generation = ++cache.clock;
}

void Forget(const char* folder) {
  Cache& cache = TheCache();
  Thread::ScopedLock lock(cache.mutex);
  Erase(cache, folder);
}

}  // namespace Quorvane::File::FolderNames
