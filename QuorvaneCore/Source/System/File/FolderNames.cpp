#include "File/FolderNames.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <pthread.h>
#include <sys/inotify.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <atomic>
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

constexpr uint32_t kWatched = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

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
  dev_t device = 0;
  ino_t inode = 0;
  int watch = -1;
  std::unordered_map<std::string, std::vector<std::string>> names;  // folded -> spellings
  size_t count = 0;
  uint64_t lastUse = 0;
};

using Folders = std::unordered_map<std::string, Entry>;

struct Cache {
  Thread::Mutex mutex;
  int notify = -2;  // -2 before the first use, -1 when inotify is not to be had
  Folders folders;
  std::unordered_map<int, std::string> byWatch;
  size_t names = 0;
  uint64_t clock = 0;
};

// A forked child shares the parent's queue: reading it would take the parent's events. The child
// starts its own.
std::atomic<bool> gForked{false};
void NoteFork() { gForked.store(true, std::memory_order_relaxed); }

// Never destroyed: file calls may come from other static destructors.
Cache& TheCache() {
  alignas(Cache) static unsigned char storage[sizeof(Cache)];
  static Cache* cache = new (storage) Cache;
  return *cache;
}

void Drop(Cache& cache, Folders::iterator item) {
  cache.names -= item->second.count;
  inotify_rm_watch(cache.notify, item->second.watch);
  cache.byWatch.erase(item->second.watch);
  cache.folders.erase(item);
}

void DropAll(Cache& cache) {
  while (!cache.folders.empty()) Drop(cache, cache.folders.begin());
}

void EvictToFit(Cache& cache, size_t incoming) {
  while (!cache.folders.empty() && (cache.folders.size() >= kMostFolders || cache.names + incoming > kMostNames)) {
    auto oldest = cache.folders.begin();
    for (auto item = cache.folders.begin(); item != cache.folders.end(); ++item) {
      if (item->second.lastUse < oldest->second.lastUse) oldest = item;
    }
    Drop(cache, oldest);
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

// Applies every queued change to the kept listings.
void Drain(Cache& cache) {
  alignas(inotify_event) char buffer[16384];
  for (;;) {
    const ssize_t got = read(cache.notify, buffer, sizeof buffer);
    if (got <= 0) return;  // EAGAIN: nothing more is queued
    for (ssize_t offset = 0; offset + static_cast<ssize_t>(sizeof(inotify_event)) <= got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
      offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      if ((event->mask & IN_Q_OVERFLOW) != 0) {
        DropAll(cache);
        continue;
      }
      auto owner = cache.byWatch.find(event->wd);
      if (owner == cache.byWatch.end()) continue;
      auto item = cache.folders.find(owner->second);
      if (item == cache.folders.end()) continue;
      Entry& entry = item->second;
      const size_t before = entry.count;
      if ((event->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) != 0) {
        Drop(cache, item);
        continue;
      }
      if (event->len == 0) continue;
      if ((event->mask & (IN_CREATE | IN_MOVED_TO)) != 0) AddName(entry, event->name);
      if ((event->mask & (IN_DELETE | IN_MOVED_FROM)) != 0) RemoveName(entry, event->name);
      cache.names = cache.names - before + entry.count;
      if (entry.count > kMostNamesPerFolder) Drop(cache, item);
    }
  }
}

// File systems whose every change, also by other machines, passes through this kernel.
bool IsLocal(const char* folder) {
  struct statfs info;
  if (statfs(folder, &info) != 0) return false;
  switch (static_cast<unsigned long>(info.f_type)) {
    case EXT4_SUPER_MAGIC:  // also ext2 and ext3
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case TMPFS_MAGIC:
    case F2FS_SUPER_MAGIC:
      return true;
    default:
      return false;
  }
}

// The folder's names; the smallest spelling of folded goes to answer.
bool ReadFolder(const char* folder, const std::string& folded, Entry& entry, std::string& answer, bool& keep) {
  DIR* dir = opendir(folder);
  if (dir == nullptr) {
    keep = false;
    return false;
  }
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
    if (entry.count > kMostNamesPerFolder) keep = false;
  }
  closedir(dir);
  return any;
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

// A watch on the folder that status describes, or -1 (no watch, or the path moved on).
int Watch(Cache& cache, const char* folder, const struct stat& status) {
  if (cache.notify == -2) {
    cache.notify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    static std::atomic<bool> registered{false};
    if (cache.notify >= 0 && !registered.exchange(true)) pthread_atfork(nullptr, nullptr, NoteFork);
  }
  if (cache.notify < 0 || !IsLocal(folder)) return -1;
  const int watch = inotify_add_watch(cache.notify, folder, kWatched);
  if (watch < 0) return -1;
  // One inode reached by two paths has one watch: only the first path keeps it.
  if (cache.byWatch.count(watch) != 0) return -1;
  // The watch came after the status: the path must still lead to the same folder.
  struct stat now;
  if (stat(folder, &now) != 0 || now.st_dev != status.st_dev || now.st_ino != status.st_ino) {
    inotify_rm_watch(cache.notify, watch);
    return -1;
  }
  return watch;
}

}  // namespace

bool FindNoCase(const char* folder, const struct stat& status, const char* name, size_t length, char (&found)[256]) {
  if (length >= sizeof found) return false;
  const std::string folded = Folded(name, length);
  Cache& cache = TheCache();
  Thread::ScopedLock lock(cache.mutex);
  if (gForked.exchange(false, std::memory_order_relaxed) && cache.notify >= 0) {
    // The watches belong to the parent's queue: forgotten here, not removed.
    close(cache.notify);
    cache.notify = -2;
    cache.folders.clear();
    cache.byWatch.clear();
    cache.names = 0;
  }
  if (cache.notify >= 0) Drain(cache);
  auto item = cache.folders.find(folder);
  if (item != cache.folders.end()) {
    if (item->second.device == status.st_dev && item->second.inode == status.st_ino) {
      item->second.lastUse = ++cache.clock;
      const std::string* spelling = Smallest(item->second, folded);
      if (spelling == nullptr) return false;
      std::memcpy(found, spelling->c_str(), length + 1);
      return true;
    }
    Drop(cache, item);
  }
  // Watched before it is read: a change during the read is queued and applied at the next search.
  EvictToFit(cache, 0);
  const int watch = Watch(cache, folder, status);
  Entry entry;
  std::string answer;
  bool keep = watch >= 0;
  const bool any = ReadFolder(folder, folded, entry, answer, keep);
  if (any) std::memcpy(found, answer.c_str(), length + 1);
  if (!keep) {
    if (watch >= 0) inotify_rm_watch(cache.notify, watch);
    return any;
  }
  EvictToFit(cache, entry.count);
  entry.device = status.st_dev;
  entry.inode = status.st_ino;
  entry.watch = watch;
  entry.lastUse = ++cache.clock;
  cache.names += entry.count;
  cache.byWatch.emplace(watch, folder);
  cache.folders.emplace(folder, std::move(entry));
  return any;
}

}  // namespace Quorvane::File::FolderNames
