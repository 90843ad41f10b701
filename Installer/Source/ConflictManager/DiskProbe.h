// What stands at a path without following a symbolic link: a link counts as a file (the link
// itself), so deleting or moving it never reaches what it points to. Names are found without
// regard to ASCII case, as the file layer finds them.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <functional>
#include <string_view>

#include "NameFilter.h"
#include "Quorvane/Sys/Containers.h"
#include "Quorvane/Sys/TextHash.h"

namespace ConflictDisk {

using Roots = Quorvane::STL::Vector<Quorvane::STL::String>;

// Quorvane::File::FileKind values.
int Kind(const char* path);

// Deletes and moves that stay inside the longest of the roots ("\" form) holding the path below
// it, never following a link on the way; a path below no root is acted on as given.
const Quorvane::STL::String* RootFor(const Roots& roots, const char* path);
bool Remove(const Roots& roots, const char* path, bool folder);
bool Move(const Roots& roots, const char* from, const char* to);
// The last failure of Remove or Move met a link (or a way out of its root): trying again cannot help.
bool FailedOnLink();
// Whether the path, spelt as on disk, is a symbolic link; a name not found so may be one.
bool MayBeLink(const char* path);

// Folder listings kept between probes, so that a miss under another letter case costs one listing
// per folder instead of one per path. The owner tells it about the changes it makes itself and
// drops it whenever others may have changed the disk.
class ListingCache {
 public:
  ListingCache();
  ~ListingCache();
  ListingCache(const ListingCache&) = delete;
  ListingCache& operator=(const ListingCache&) = delete;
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
  struct Listing {
    Names names;  // lower-case name to name
    // Every name the folder has held since it was read; a name it lacks is surely missing.
    NameFilter filter;
    void Add(const char* name);
  };
  // Found by a view of the folder's path, without a copy.
  struct FolderHash {
    using is_transparent = void;
    size_t operator()(std::string_view folder) const { return static_cast<size_t>(NameFilter::Hash(folder)); }
  };
  // Folder spelling on disk to its entries.
  Quorvane::STL::UnorderedMap<Quorvane::STL::String, Listing, FolderHash, std::equal_to<>> listings_;
  // Folder as asked to its spelling on disk (empty: missing).
  Names folders_;
  // lstat of path ("/" form) through a kept handle of its folder, so the folders above are not
  // walked again for every name.
  int StatExact(const Quorvane::STL::String& path, struct stat& status);
  int FolderHandle(const char* folder, size_t length);
  void ForgetHandle(const Quorvane::STL::String& folder);
  void CloseHandles();

  struct Handle {
    Quorvane::STL::String folder;
    int descriptor;  // -1: the folder was missing
  };
  // By the folder's hash; a collision is simply not kept.
  Quorvane::STL::UnorderedMap<uint64_t, Handle> handles_;
  Quorvane::STL::String slashed_;
  // Read again with every Clear, so a probe needs no call for it.
  uid_t user_;
};

}  // namespace ConflictDisk
