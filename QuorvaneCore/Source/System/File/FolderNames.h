// The names of recently searched folders, folded to lower ASCII case, so that looking a missing
// name up under another spelling does not read the whole folder each time. A folder's entry is
// trusted only while the folder has the device, inode, change and modification times (in
// nanoseconds) it had when it was read; any other change makes the next search read it again.
// The file layer's own creates, renames and removes update an entry in place (Begin/End), so a
// folder filled by this process is read once. Shared by every thread; bounded in size.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>

namespace Quorvane::File::FolderNames {

// The entry of folder (status: its stat, taken before this call) whose name equals name (length
// bytes) without regard to ASCII case; of several, the smallest in byte order. Copies it to
// found. False when there is none or the folder cannot be read.
bool FindNoCase(const char* folder, const struct stat& status, const char* name, size_t length, char (&found)[256]);

// One change of a name in a folder by this process. Begin with the folder's status from before
// the change (as FindNoCase saw it); End after the call, with whether it succeeded. Without a
// matching entry, or when another change ran alongside, the folder's entry is dropped instead.
struct Change {
  const char* folder = nullptr;
  uint64_t generation = 0;
  bool tracked = false;
};
Change Begin(const char* folder, const struct stat& before);
void End(const Change& change, bool done, const char* added, const char* removed);

// Drops the entry of folder: a change it cannot follow (the folder or its name went away).
void Forget(const char* folder);

}  // namespace Quorvane::File::FolderNames
