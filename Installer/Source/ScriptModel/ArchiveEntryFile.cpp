/*
 * Opens an archive entry through the opener registered last and closes its handle on destruction.
 * An opener must be registered before Open; the release and acquire pair lets the opening thread
 * see it fully set up.
 */
#include "ScriptModel/ArchiveEntryFile.h"

#include <atomic>

#include "Quorvane/Vakra/ZFile.h"

namespace {
std::atomic<ArchiveEntryOpener*> gOpener{nullptr};
}

void RegisterArchiveEntryOpener(ArchiveEntryOpener* opener) { gOpener.store(opener, std::memory_order_release); }

ArchiveEntryFile::~ArchiveEntryFile() {
  if (handle_) ZFileCloseFile(handle_);
}

InstallerStatus ArchiveEntryFile::Open(const char* name, Quorvane::Vakra::Archive* archive) {
  // Opening again would overwrite the handle and leak it.
  if (handle_) return InstallerStatus::Error("The entry is already open. (ArchiveEntryFile::Open)");
  ArchiveEntryOpener* opener = gOpener.load(std::memory_order_acquire);
  if (!opener) {
    return InstallerStatus(InstallerStatus::kError, "No archive reader is registered. (ArchiveEntryFile::Open)",
                           Action(Action::kFileError, ""));
  }
  return opener->Open(name, archive, &handle_);
}
