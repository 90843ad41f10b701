// The registry of open archives: checking handles, walking the archives in preference order.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Quorvane/Sys/Containers.h"
#include "Quorvane/Vakra/ArchiveHandle.h"

namespace Quorvane::Vakra {

struct Archive;

// Makes the archive findable by its handle and by registry walks.
void RegisterArchive(Archive* archive);


// The registered archives in registry order, each with a reference taken under the registry
// mutex. Walks over all archives work on this list after the mutex is released, so no archive
// mutex or I/O is ever taken under the registry mutex. The references go with the list.
class RegisteredArchives {
 public:
  // Every registered archive.
  RegisteredArchives();
  // The archives after the given one in registry order; none when it is not registered.
  explicit RegisteredArchives(const Archive* after);
  ~RegisteredArchives();
  RegisteredArchives(const RegisteredArchives&) = delete;
  RegisteredArchives& operator=(const RegisteredArchives&) = delete;

  size_t Size() const { return archives_.size(); }
  Archive* operator[](size_t index) const { return archives_[index]; }
  Archive* const* begin() const { return archives_.data(); }
  Archive* const* end() const { return archives_.data() + archives_.size(); }

 private:
  STL::Vector<Archive*> archives_;
};

// The first step of the final release, under the registry mutex: false (after writing the race
// message) when a reference came back meanwhile, or when another release already began;
// otherwise the archive is marked dying, taken out of the registry and left with one
// reference, so that streams opened while its changes are written can still come and go.
bool BeginArchiveDestruction(Archive* archive);

}  // namespace Quorvane::Vakra
