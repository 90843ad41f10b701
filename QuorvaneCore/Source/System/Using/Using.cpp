/*
 * Keeps a use count for each named module and runs a module's shutdown function once nothing uses
 * it. Acquire and Release move the counts, and every Release ends in a sweep over the whole table.
 * A dependency is a count held on the needed module, given back only after the dependent module
 * has shut down, which puts dependents first. The registration and use objects tie these counts to
 * their own lifetimes. The storage is static and of fixed size, so static constructors can use it
 * without allocating.
 */
#include "Quorvane/Sys/Using.h"

#include <pthread.h>
#include <unistd.h>

#include <cstring>

namespace Quorvane::Using {

namespace {

struct HashSlot {
  uint32_t hash;  // 0 = empty
  int16_t moduleId;
};

// Zero at program start, never destroyed: usable from any static constructor or destructor.
HashSlot hashTable[kHashSlots];
ModuleRecord modules[kMaxModules];
int16_t nextModuleId;
char namePool[kNamePoolSize];
// Null until the first PoolName call, because the tables start as zeros with no constructor run.
char* namePoolNext;
// Nodes are handed out in order and never reclaimed, not even when their module shuts down.
DependencyNode dependencyNodes[kMaxDependencies];
uint32_t nextDependencyNode;

// Takes the names past the table's limit; it is counted like any module but never shut down.
ModuleRecord spareRecord = {"", -1, 0, nullptr, 0, nullptr};

// Guards every table above. Recursive because shutdown functions release other modules from
// inside a sweep. It sits below every other lock: nothing else is taken while it is held,
// except by shutdown functions. Statically initialised, so it exists before any constructor.
pthread_mutex_t registryMutex = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;

// Public functions nest this lock: Release still holds it when ShutdownUnusedModules takes it
// again.
class RegistryLock {
 public:
  RegistryLock() { pthread_mutex_lock(&registryMutex); }
  ~RegistryLock() { pthread_mutex_unlock(&registryMutex); }
  RegistryLock(const RegistryLock&) = delete;
  RegistryLock& operator=(const RegistryLock&) = delete;
};

void Complain(const char* text) {
  ssize_t ignored = write(STDERR_FILENO, text, std::strlen(text));
  (void)ignored;
}

// FNV-style, but seeded with the prime rather than the offset basis; 0 is kept for empty slots.
uint32_t NameHash(const char* name) {
  uint32_t h = 16777619u;
  if (name != nullptr) {
    for (const auto* p = reinterpret_cast<const unsigned char*>(name); *p != 0; ++p) h = (h ^ *p) * 16777619u;
  }
  return h == 0 ? 1 : h;
}

// Copies the name so that the record does not depend on the caller's string. A name that does not
// fit is cut: with 5 bytes left, "Memory" is kept as "Memo". Lookup is unaffected, since it goes
// by the hash of the full name.
const char* PoolName(const char* name) {
  if (namePoolNext == nullptr) namePoolNext = namePool;
  const size_t left = static_cast<size_t>(namePool + kNamePoolSize - namePoolNext);
  if (left == 0) return "";
  const size_t length = name ? strnlen(name, left - 1) : 0;
  char* copy = namePoolNext;
  if (length != 0) std::memcpy(copy, name, length);
  copy[length] = '\0';
  namePoolNext += length + 1;
  return copy;
}

// The caller holds registryMutex. Probing is linear and compares hashes, not names. Slots are
// never emptied, so a probe chain cannot break. The mask works only while kHashSlots is a power of
// two, and the search for a new name ends only if the table has a free slot.
ModuleRecord* FindOrCreateLocked(const char* name) {
  const uint32_t h = NameHash(name);
  uint32_t slot = h & (kHashSlots - 1);
  while (hashTable[slot].hash != 0 && hashTable[slot].hash != h) slot = (slot + 1) & (kHashSlots - 1);
  if (hashTable[slot].hash == h) return &modules[hashTable[slot].moduleId];

  if (nextModuleId >= kMaxModules) {
    Complain("Quorvane::Using: more than 32 module names; the extra ones are never shut down\n");
    return &spareRecord;
  }
  const int16_t id = nextModuleId++;
  ModuleRecord& record = modules[id];
  record.name = PoolName(name);
  record.id = id;
  record.useCount = 0;
  // Not null, because null marks a module whose shutdown has already run and which the sweep
  // skips.
  record.shutdown = NoShutdown;
  record.dependencyCount = 0;
  record.dependencies = nullptr;
  hashTable[slot] = {h, id};
  return &record;
}

}  // namespace

void NoShutdown() {}

ModuleRecord* FindOrCreateModule(const char* name) {
  RegistryLock lock;
  return FindOrCreateLocked(name);
}

ModuleRecord* Acquire(const char* name) {
  RegistryLock lock;
  ModuleRecord* record = FindOrCreateLocked(name);
  ++record->useCount;
  return record;
}

// Sweeps every module, not just this one, so it may also run shutdown functions of others whose
// count is already 0.
void Release(const char* name) {
  RegistryLock lock;
  --FindOrCreateLocked(name)->useCount;
  ShutdownUnusedModules();
}

void AddDependency(const char* needing, const char* needed) {
  RegistryLock lock;
  ModuleRecord* a = FindOrCreateLocked(needing);
  ModuleRecord* b = FindOrCreateLocked(needed);
  // The spare record has id -1, which must never reach a node: the sweep uses the stored id as an
  // index into modules.
  if (a == &spareRecord || b == &spareRecord) return;
  // Walks to the last link to append there, looking for a duplicate on the way; a repeated
  // declaration must not count the needed module twice.
  DependencyNode** tail = &a->dependencies;
  for (; *tail != nullptr; tail = &(*tail)->next) {
    if ((*tail)->neededModuleId == b->id) return;
  }
  if (nextDependencyNode >= static_cast<uint32_t>(kMaxDependencies)) {
    Complain("Quorvane::Using: more than 128 dependency declarations; the extra ones are ignored\n");
    return;
  }
  DependencyNode* node = &dependencyNodes[nextDependencyNode++];
  node->neededModuleId = b->id;
  node->next = nullptr;
  *tail = node;
  ++a->dependencyCount;
  ++b->useCount;
}

// Setting a function on a module that has already shut down arms it again. Nothing is swept here,
// so an unused module waits for the next sweep.
ModuleRecord* SetShutdownFunction(const char* name, ShutdownFunction function) {
  RegistryLock lock;
  ModuleRecord* record = FindOrCreateLocked(name);
  if (record != &spareRecord) record->shutdown = function;
  return record;
}

void ShutdownUnusedModules() {
  RegistryLock lock;
  bool changed = true;
  // Repeats until a full pass shuts nothing down. If A needs B and A's count falls to 0, A's
  // shutdown lowers B's count; when B's slot lies before A's, only the next pass reaches it.
  while (changed) {
    changed = false;
    for (const HashSlot& slot : hashTable) {
      if (slot.hash == 0) continue;
      ModuleRecord& record = modules[slot.moduleId];
      if (record.shutdown == nullptr || record.useCount > 0) continue;
      const ShutdownFunction shutdown = record.shutdown;
      record.shutdown = nullptr;  // at most once, even when the function releases other modules
      shutdown();
      // The needed modules lose their counts only now, so they were still up while the shutdown
      // function ran, including during any sweep it started.
      for (DependencyNode* node = record.dependencies; node != nullptr; node = node->next) {
        --modules[node->neededModuleId].useCount;
      }
      record.dependencyCount = 0;
      record.dependencies = nullptr;
      changed = true;
    }
  }
}

ModuleRegistration::ModuleRegistration(const char* name, ShutdownFunction shutdown) : name_(name) {
  // Acquire comes first: with the count above 0, a sweep on another thread cannot run the function
  // as soon as it is set. The name is kept as a pointer and must outlive this object.
  Acquire(name);
  SetShutdownFunction(name, shutdown);
}

ModuleRegistration::~ModuleRegistration() { Release(name_); }

RegisterModuleNeedingTls::RegisterModuleNeedingTls(const char* name, ShutdownFunction shutdown)
    : ModuleRegistration(name, shutdown) {
  AddDependency(name, "Quorvane::Memory");
  AddDependency(name, "Quorvane::ThreadLocalStorage");
}

ScopedUse::ScopedUse(const char* name) : name_(name) { Acquire(name); }

ScopedUse::~ScopedUse() { Release(name_); }

// A copy takes its own count, because each object's destructor releases one.
ScopedUse::ScopedUse(const ScopedUse& other) : name_(other.name_) { Acquire(name_); }

ScopedUse& ScopedUse::operator=(const ScopedUse& other) {
  const char* previous = name_;
  // Acquired before the old name is released, so assigning the same name never drops the count to
  // 0 and shuts the module down.
  Acquire(other.name_);
  name_ = other.name_;
  Release(previous);
  return *this;
}

// Further GlobalUse objects add no more counts on the two needed modules, since AddDependency
// ignores duplicates.
GlobalUse::GlobalUse() : ScopedUse("Quorvane::Using::GlobalUse") {
  AddDependency("Quorvane::Using::GlobalUse", "Quorvane::File");
  AddDependency("Quorvane::Using::GlobalUse", "Quorvane::Memory");
}

namespace {

// The last of the core's static registrations.
GlobalUse globalUse QV_CORE_REGISTRATION(QV_REGISTRATION_STEP_GLOBAL_USE);

}  // namespace

}  // namespace Quorvane::Using
