// Walks the file names of an open archive, with the archive API's failures turned into statuses.
#pragma once

#include <cstdint>

#include "Quorvane/Sys/Containers.h"
#include "Quorvane/Vakra/ZFileEnumerate.h"
#include "ScriptModel/InstallerStatus.h"

class VKREnumerator {
 public:
  VKREnumerator() = default;
  ~VKREnumerator();
  VKREnumerator(const VKREnumerator&) = delete;
  VKREnumerator& operator=(const VKREnumerator&) = delete;

  InstallerStatus Open(Quorvane::Vakra::Archive* archive, const char* folderPrefix, uint32_t flags);
  // The next name; the empty name at the end (ok). The marker flag is set for a name the
  // archive's lookup reports as not present (an enumerator opened with flag 8 gives those).
  InstallerStatus Enumerate(Quorvane::STL::String& name, bool& marker);
  InstallerStatus Next(Quorvane::STL::String& name);
  InstallerStatus Close();

 private:
  ZFileEnumerator* enumerator_ = nullptr;
  Quorvane::Vakra::Archive* archive_ = nullptr;
};
