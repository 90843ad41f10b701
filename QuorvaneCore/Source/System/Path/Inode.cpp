#include "Quorvane/Sys/Inode.h"

#include <mutex>
#include <new>

#include "Quorvane/Sys/File.h"
#include "Quorvane/Sys/Memory.h"
#include "Quorvane/Sys/Path.h"

namespace Quorvane::Inode {

namespace {

using Cache = STL::Map<STL::String, STL::String>;

// Guards gCache, held across the file-stack request so concurrent callers see one key per path.
// Recursive: a file layer that serves the request may itself ask for a key. Taken before the
// file stack's own mutex.
std::recursive_mutex& CacheMutex() {
  static std::recursive_mutex mutex;
  return mutex;
}

Cache* gCache = nullptr;

constexpr int kKeyCapacity = 1024;

}  // namespace

STL::String GetCanonicalPath(const STL::String& path) {
  std::lock_guard<std::recursive_mutex> lock(CacheMutex());
  if (gCache == nullptr) {
    gCache = new (Memory::Allocate(sizeof(Cache), 0, __FILE__, __LINE__, "Inode cache")) Cache();
  }
  STL::String& key = (*gCache)[path];
  if (!key.empty()) return key;
  char absolute[kKeyCapacity];
  if (!File::GetAbsolutePath(path.c_str(), absolute, sizeof absolute)) return STL::String();
  char folded[kKeyCapacity];
  String::CopyWithSlashes(absolute, folded, sizeof folded);
  for (char* c = folded; *c != '\0'; ++c) {
    if (*c >= 'A' && *c <= 'Z') *c = static_cast<char>(*c - 'A' + 'a');
  }
  key = folded;
  return key;
}

void FreeCache() {
  std::lock_guard<std::recursive_mutex> lock(CacheMutex());
  if (gCache == nullptr) return;
  gCache->~Cache();
  Memory::Free(gCache);
  gCache = nullptr;
}

}  // namespace Quorvane::Inode
