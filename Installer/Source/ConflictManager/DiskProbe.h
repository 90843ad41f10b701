// What stands at a path without following a symbolic link: a link counts as a file (the link
// itself), so deleting or moving it never reaches what it points to. Names are found without
// regard to ASCII case, as the file layer finds them.
#pragma once

#include "Quorvane/Sys/Containers.h"
#include "Quorvane/Sys/TextHash.h"

namespace ConflictDisk {

// Quorvane::File::FileKind values.
int Kind(const char* path);
// Kind, and whether an existing file cannot be written (folders are never read-only here).
int KindAndReadOnly(const char* path, bool& readOnly);

// Folder listings kept between probes, so that a miss under another letter case costs one listing
// per folder instead of one per path. The owner tells it about the changes it makes itself and
// drops it whenever others may have changed the disk.
class ListingCache {
 public:
  // With listed, a name that a cached listing of its folder lacks counts as missing at once.
  int Kind(const char* path, bool* readOnly = nullptr, bool listed = false);
  void NoteAdded(const char* path);
  void NoteRemoved(const char* path);
  void Clear();

 private:
  // The spelling on disk, empty when nothing is there; path in "/" form. exactError: the errno of
  // an lstat of path just made, or 0 to make one.
  Quorvane::STL::String Resolve(const Quorvane::STL::String& path, int depth, int exactError = 0);
  using Names = Quorvane::STL::UnorderedMap<Quorvane::STL::String, Quorvane::STL::String, Quorvane::String::StringHash>;
  // Folder spelling on disk to its entries, lower-case name to name.
  Quorvane::STL::UnorderedMap<Quorvane::STL::String, Names, Quorvane::String::StringHash> listings_;
  // Folder as asked to its spelling on disk (empty: missing).
  Names folders_;
};

}  // namespace ConflictDisk
