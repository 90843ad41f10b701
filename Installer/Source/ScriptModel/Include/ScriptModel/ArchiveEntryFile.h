// One archive entry that the script model or an operation reads: opened by name through the repack
// pipeline's archive wrappers, so that a failure reads as theirs, and closed with the object. The
// pipeline registers its opener at start-up; until then every open fails.
#pragma once

#include "Quorvane/Vakra/FileHandle.h"
#include "ScriptModel/InstallerStatus.h"

namespace Quorvane::Vakra {
struct Archive;
}

class ArchiveEntryOpener {
 public:
  virtual ~ArchiveEntryOpener() = default;
  // The entry by name in the archive, with the default open options; the handle is the caller's.
  virtual InstallerStatus Open(const char* name, Quorvane::Vakra::Archive* archive,
                               System_Vakra::FileHandle** out) = 0;
};

// Null removes the registration.
void RegisterArchiveEntryOpener(ArchiveEntryOpener* opener);

class ArchiveEntryFile {
 public:
  ArchiveEntryFile() = default;
  ~ArchiveEntryFile();
  ArchiveEntryFile(const ArchiveEntryFile&) = delete;
  ArchiveEntryFile& operator=(const ArchiveEntryFile&) = delete;

  // Only a closed entry is opened.
  InstallerStatus Open(const char* name, Quorvane::Vakra::Archive* archive);
  System_Vakra::FileHandle* GetHandle() const { return handle_; }

 private:
  System_Vakra::FileHandle* handle_ = nullptr;
};
