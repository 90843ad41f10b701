#include "ArchiveNamePool.h"

#include <cstring>

#include "Quorvane/Sys/Containers.h"
#include "Quorvane/Sys/Mutex.h"

namespace ArchiveNamePool {
namespace {

// Names ended by NUL, the sequence ended by an empty name.
char gPool[kPoolBytes];
// Elements of a deque stay where they are as it grows.
Quorvane::STL::Deque<Quorvane::STL::String>& Overflow() {
  static Quorvane::STL::Deque<Quorvane::STL::String> overflow;
  return overflow;
}
// The pool is used from the controller thread and the background pre-patching.
Quorvane::Thread::Mutex gPoolMutex;

}  // namespace

const char* Intern(const char* name) {
  if (name == nullptr) return nullptr;
  Quorvane::Thread::ScopedLock lock(gPoolMutex);
  const size_t length = std::strlen(name);
  char* p = gPool;
  while (*p != '\0') {
    if (std::strcmp(p, name) == 0) return p;
    p += std::strlen(p) + 1;
  }
  for (const Quorvane::STL::String& kept : Overflow()) {
    if (kept == name) return kept.c_str();
  }
  // Room for the name, its NUL and the empty name that ends the sequence; an empty name can only
  // be kept beside the pool (inside it, it would end the sequence).
  const size_t used = static_cast<size_t>(p - gPool);
  if (length > 0 && used + length + 2 <= kPoolBytes) {
    std::memcpy(p, name, length + 1);
    p[length + 1] = '\0';
    return p;
  }
  Overflow().emplace_back(name);
  return Overflow().back().c_str();
}

}  // namespace ArchiveNamePool
