// The archive library's process-wide state: the registry of open archives with its mutex, and
// the base path with the switches its mutex guards. Built once, by the first function that
// needs it.
#pragma once

#include <cstdint>

#include "Quorvane/Sys/Containers.h"
#include "Quorvane/Sys/Mutex.h"

namespace Quorvane::Vakra {

struct Archive;

inline constexpr size_t kBasePathCapacity = 260;

// Higher priority first; among equal priorities the archive made later first.
struct RegistryOrder {
  bool operator()(const Archive* a, const Archive* b) const;
};

struct ArchiveLibraryState {
  // Guards registry, handles and every archive's registered and dying marks. Lock order:
  // before any archive's mutex; nothing that does I/O runs under it.
  Thread::Mutex registryMutex;
  STL::Set<Archive*, RegistryOrder> registry;
  STL::Set<const Archive*> handles;  // the same archives, for checking handles by address

  // Guards basePath, readRetry and defaultFileFlags. Lock order: a leaf; nothing else is
  // locked while it is held.
  Thread::Mutex basePathMutex;
  char basePath[kBasePathCapacity] = {};  // ends in a separator when not empty
  bool readRetry = true;
  uint32_t defaultFileFlags = 0;
};

ArchiveLibraryState& LibraryState();

}  // namespace Quorvane::Vakra
