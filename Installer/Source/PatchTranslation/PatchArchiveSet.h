// The archives one locale's pre-patching pass opens under the base path, closed in reverse order.
#pragma once

#include "Quorvane/Sys/Containers.h"

namespace Quorvane::Vakra {
struct Archive;
}

namespace PatchOnDemand {

class PatchArchiveSet {
 public:
  explicit PatchArchiveSet(const Quorvane::STL::String& basePath) : basePath_(basePath) {}
  ~PatchArchiveSet() { CloseAll(); }
  PatchArchiveSet(const PatchArchiveSet&) = delete;
  PatchArchiveSet& operator=(const PatchArchiveSet&) = delete;

  // Null when the archive does not open.
  Quorvane::Vakra::Archive* OpenArchive(const Quorvane::STL::String& name);
  Quorvane::Vakra::Archive* OpenView(Quorvane::Vakra::Archive* archive, const char* locale);
  // Opens the cache archive for writing, or makes it when there is none, and makes it the current
  // cache archive (cleared when neither worked).
  Quorvane::Vakra::Archive* OpenCacheArchive(const Quorvane::STL::String& name);
  // Closes every kept archive from the last to the first and clears the current cache archive.
  void CloseAll();

 private:
  Quorvane::STL::String PathOf(const Quorvane::STL::String& name) const;

  Quorvane::STL::String basePath_;
  Quorvane::STL::Vector<Quorvane::Vakra::Archive*> archives_;
};

}  // namespace PatchOnDemand
