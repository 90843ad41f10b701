// One open archive, with the archive API's failures turned into statuses; closed with the object.
#pragma once

#include <cstdint>

#include "ScriptModel/InstallerStatus.h"

namespace Quorvane::Vakra {
struct Archive;
}

class VKRArchive {
 public:
  VKRArchive() = default;
  ~VKRArchive();
  VKRArchive(const VKRArchive&) = delete;
  VKRArchive& operator=(const VKRArchive&) = delete;

  bool IsOpen() const { return archive_ != nullptr; }
  Quorvane::Vakra::Archive* Get() const { return archive_; }

  // Flags gain 0x8000. A second open while one is held fails and keeps the first.
  InstallerStatus Open(const char* path, int32_t priority, uint32_t flags);
  // Opens the archive on a read-write stream over an existing file.
  InstallerStatus OpenContainer(const char* path, int32_t priority, uint32_t flags);
  // The handle is forgotten whatever the result; ok when nothing is open.
  InstallerStatus Close();

 private:
  InstallerStatus AlreadyOpen(const char* path) const;

  Quorvane::Vakra::Archive* archive_ = nullptr;
};
