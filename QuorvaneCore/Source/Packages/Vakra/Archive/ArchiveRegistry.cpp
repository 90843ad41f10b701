/*
 * Keeps the open archives in two sets under one mutex: an ordered one for walks and name searches,
 * and one by address for checking handles. Callers can have a reference taken before the mutex is
 * released, which keeps the archive alive while they use it. BeginArchiveDestruction closes that
 * path by removing the archive from both sets. The shared state is built on first use and freed
 * when the module shuts down.
 */
#include "ArchiveRegistry.h"

#include "Quorvane/Sys/Mutex.h"
#include "Quorvane/Sys/String.h"
#include "Quorvane/Sys/Using.h"
#include "Archive.h"
#include "ArchiveLibraryState.h"
#include "NewZerofill.h"
#include "Quorvane/Vakra/ZFileErrors.h"

namespace Quorvane::Vakra {

namespace {

// A reference only while the count is above zero: an archive whose count reached zero is on
// its way out and must not be revived.
bool TryAddReference(Archive* archive) {
  int32_t count = archive->references.load(std::memory_order_relaxed);
  while (count > 0) {
    // A failed exchange reloads count, so the loop tests for zero again before it retries.
    if (archive->references.compare_exchange_weak(count, count + 1, std::memory_order_acq_rel)) return true;
  }
  return false;
}

// Registered, not dying and still referenced; the registry mutex is held.
bool IsLive(ArchiveLibraryState& state, const Archive* archive) {
  // The address lookup must come first: a stale handle may point to freed memory, and only a
  // registered one may be dereferenced.
  return state.handles.count(archive) != 0 && !archive->dying &&
         archive->references.load(std::memory_order_acquire) > 0;
}

Thread::OnceFlag gStateOnce;
ArchiveLibraryState* gState = nullptr;

void ShutdownVakraModule() {
  DeleteZerofill(gState);
  // Once gStateOnce has run it does not build the state again, so LibraryState must not be used
  // after this.
  gState = nullptr;
}

struct VakraModuleRegistration : Using::ModuleRegistration {
  VakraModuleRegistration() : ModuleRegistration("Quorvane::Vakra", &ShutdownVakraModule) {
    Using::AddDependency("Quorvane::Vakra", "Quorvane::Memory");
    Using::AddDependency("Quorvane::Vakra", "Quorvane::File");
    Using::AddDependency("Quorvane::Vakra", "Quorvane::ThreadLocalStorage");
    Using::AddDependency("Quorvane::Vakra", "System_Vakra::IOStackManager");
    Using::AddDependency("Quorvane::ThreadLocalStorage", "Quorvane::Memory");
  }
};

}  // namespace

// Released last at exit: the state outlives every other core module's users.
VakraModuleRegistration RegisterVakraModule QV_CORE_REGISTRATION(QV_REGISTRATION_STEP_VAKRA);

// Both fields must stay fixed while an archive is registered, or the set could no longer find it.
// Two archives equal in both would count as one. Priority 5 with sequence 2 comes before priority
// 5 with sequence 1, then priority 0 with sequence 9.
bool RegistryOrder::operator()(const Archive* a, const Archive* b) const {
  if (a->priority != b->priority) return a->priority > b->priority;
  return a->sequence > b->sequence;
}

ArchiveLibraryState& LibraryState() {
  Thread::CallOnce(&gStateOnce, [](void*) { gState = NewZerofill<ArchiveLibraryState>(); }, nullptr);
  return *gState;
}

void RegisterArchive(Archive* archive) {
  ArchiveLibraryState& state = LibraryState();
  Thread::ScopedLock lock(state.registryMutex);
  state.registry.insert(archive);
  state.handles.insert(archive);
  archive->registered = true;
}

// Without addReference the result is only known to be live at the moment of the check; nothing
// keeps it so afterwards. A null handle returns without an error report.
Archive* GetArchivePtr(Archive* handle, bool addReference) {
  if (handle == nullptr) return nullptr;
  {
    ArchiveLibraryState& state = LibraryState();
    Thread::ScopedLock lock(state.registryMutex);
    if (IsLive(state, handle) && (!addReference || TryAddReference(handle))) return handle;
  }
  ReportZFileError("GetArchivePtr", ZFILE_ERROR_INVALID_HANDLE);
  return nullptr;
}

Archive* NextRegisteredArchive(const Archive* archive, bool addReference) {
  ArchiveLibraryState& state = LibraryState();
  Thread::ScopedLock lock(state.registryMutex);
  auto it = state.registry.begin();
  if (archive != nullptr) {
    // Checked by address first, because find on the ordered set reads the archive's fields.
    if (state.handles.count(archive) == 0) return nullptr;
    it = state.registry.find(const_cast<Archive*>(archive));
    if (it != state.registry.end()) ++it;
  }
  for (; it != state.registry.end(); ++it) {
    // With addReference, archives whose count has reached zero are passed over and the walk goes
    // on.
    if (!addReference || TryAddReference(*it)) return *it;
  }
  return nullptr;
}

Archive* FindArchiveByName(const char* name, bool addReference) {
  if (name == nullptr) return nullptr;
  ArchiveLibraryState& state = LibraryState();
  Thread::ScopedLock lock(state.registryMutex);
  for (Archive* archive : state.registry) {
    if (!String::EqualNoCase(archive->name, name)) continue;
    if (!addReference) return archive;
    // If this match is on its way out, the search continues, so a lower-ranked archive of the same
    // name can still be found.
    if (TryAddReference(archive)) return archive;
  }
  return nullptr;
}

RegisteredArchives::RegisteredArchives() : RegisteredArchives(nullptr) {}

RegisteredArchives::RegisteredArchives(const Archive* after) {
  ArchiveLibraryState& state = LibraryState();
  Thread::ScopedLock lock(state.registryMutex);
  auto it = state.registry.begin();
  if (after != nullptr) {
    if (state.handles.count(after) == 0) return;
    it = state.registry.find(const_cast<Archive*>(after));
    if (it == state.registry.end()) return;
    ++it;
  }
  archives_.reserve(state.registry.size());
  for (; it != state.registry.end(); ++it) {
    // The list can be shorter than the registry, as archives without references are left out.
    if (TryAddReference(*it)) archives_.push_back(*it);
  }
}

RegisteredArchives::~RegisteredArchives() {
  // Runs without the registry mutex, which a final release needs to take for itself.
  for (Archive* archive : archives_) ReleaseArchive(archive);
}

bool BeginArchiveDestruction(Archive* archive) {
  ArchiveLibraryState& state = LibraryState();
  Thread::ScopedLock lock(state.registryMutex);
  if (archive->references.load(std::memory_order_acquire) != 0 || archive->dying) {
    ReportToStderr("Potential race condition in client code for archive \"%s\"!\n", archive->name);
    return false;
  }
  archive->dying = true;
  // The new count of 1 does not make the handle valid again: IsLive refuses a dying archive, and
  // the removal below happens under the same lock, so no walk sees it in between.
  archive->references.store(1, std::memory_order_release);
  if (archive->registered) {
    state.registry.erase(archive);
    state.handles.erase(archive);
    archive->registered = false;
  }
  return true;
}

}  // namespace Quorvane::Vakra
