#include "Quorvane/Sys/Inode.h"

#include <new>

#include "Quorvane/Sys/File.h"
#include "Quorvane/Sys/Memory.h"
#include "Quorvane/Sys/Mutex.h"
#include "Quorvane/Sys/Path.h"
#include "Quorvane/Sys/String.h"
#include "Quorvane/Sys/Using.h"

namespace Quorvane::Inode {

namespace {

using Cache = STL::Map<STL::String, STL::String>;

// Guards gCache, held across the file-stack request so concurrent callers see one key per path.
// Recursive: a file layer that serves the request may itself ask for a key. Taken before the
// file stack's own mutex. Never destroyed: the registry's last sweep at exit may free the cache
// after the module's holder is gone.
Thread::Mutex& CacheMutex() {
  alignas(Thread::Mutex) static unsigned char storage[sizeof(Thread::Mutex)];
  static Thread::Mutex* mutex = new (storage) Thread::Mutex;
  return *mutex;
}

Cache* gCache = nullptr;

constexpr int kKeyCapacity = 1024;

}  // namespace

STL::String GetCanonicalPath(const STL::String& path) {
  Thread::ScopedLock lock(CacheMutex());
  if (gCache == nullptr) {
    gCache = new (Memory::Allocate(sizeof(Cache), 0, __FILE__, __LINE__, "Inode cache")) Cache();
  }
  STL::String& key = (*gCache)[path];
  if (!key.empty()) return key;
  char absolute[kKeyCapacity];
  if (!File::GetAbsolutePath(path.c_str(), absolute, sizeof absolute)) return STL::String();
  char folded[kKeyCapacity];
  String::CopyWithSlashes(absolute, folded, sizeof folded);
  String::ToLower(folded);
  key = folded;
  return key;
}

void FreeCache() {
  Thread::ScopedLock lock(CacheMutex());
  if (gCache == nullptr) return;
  gCache->~Cache();
  Memory::Free(gCache);
  gCache = nullptr;
}

// The module's registration (step 3 of the core's start): the cache goes when "Quorvane::File",
// which needs it, has shut down.
class RegisterInodeModule : public Using::ModuleRegistration {
 public:
  RegisterInodeModule() : ModuleRegistration("Quorvane::Inode", &FreeCache) {
    CacheMutex();
    Using::AddDependency("Quorvane::File", "Quorvane::Inode");
    Using::AddDependency("Quorvane::Inode", "Quorvane::Memory");
  }
};

namespace {

RegisterInodeModule inodeModule QV_CORE_REGISTRATION(QV_REGISTRATION_STEP_INODE);

}  // namespace

}  // namespace Quorvane::Inode
