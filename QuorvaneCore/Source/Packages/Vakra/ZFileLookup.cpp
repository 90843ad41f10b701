// Look-ups across the open archives and on disk.
#include "FileLookup.h"

#include <cstring>

#include "DiskNames.h"
#include "TableIO.h"
#include "FileRows.h"
#include "Quorvane/Sys/File.h"
#include "Quorvane/Sys/Mutex.h"
#include "Quorvane/Sys/Path.h"
#include "Quorvane/Sys/String.h"
#include "Archive.h"
#include "ArchiveRegistry.h"
#include "ArchiveTables.h"
#include "Quorvane/Vakra/EntryFlags.h"
#include "IOStream.h"
#include "Quorvane/Vakra/ZFileOpen.h"

namespace Quorvane::Vakra {

namespace {

// Finds a name or digest on disk or in the open archives and reports which kind of place answered.
// FindFile drives it: it tries the disk when the flags ask for that, then passes one archive or a
// walk over several to FindFileInArchive, which checks folder archives on disk and the others
// through their tables. A FileLookup travels along and collects the archive, block and disk path
// of the hit. FindFileRow and LocateFileForStreaming build on FindFile and manage the reference it
// hands out.
bool IsPlainFile(const char* path) { return File::Exists(path) == File::kKindFile; }

// The archive's entry for a block found by name or digest: 0, 1 or 4.
int32_t EntryResult(Archive* tables, int32_t block, const uint8_t* digest, FileLookup& lookup) {
  if (block < 0) return kLookupNotFound;
  const FileEntry row = GetFileRow(tables, static_cast<uint32_t>(block));
  // A digest given with a name must match too, so an entry found by name with other contents
  // counts as not found.
  if (HasDigest(digest) && std::memcmp(digest, row.md5, kDigestSize) != 0) return kLookupNotFound;
  if ((row.flags & kEntryExists) == 0) return kLookupNotFound;
  // A marker differs from not found, so it ends FindFile's walk and hides the name in the archives
  // after this one. The lookup is left unfilled.
  if (row.flags & kEntryDeletionMarker) return kLookupDeletionMarker;
  lookup.archive = tables;
  lookup.blockIndex = block;
  return kLookupArchiveEntry;
}

}  // namespace

// The two parts are joined as they are, without a separator: "data\" and "a.txt" give
// "data\a.txt". The buffer is filled either way; the result just tells whether there was a prefix.
bool ApplyPathPrefix(const STL::String& prefix, const char* name, char* buffer, size_t size) {
  String::Copy(buffer, prefix.c_str(), size);
  String::Append(buffer, name != nullptr ? name : "", size);
  return !prefix.empty();
}

// A diskPath from the caller must hold kResolvedPathCapacity characters. After a miss it may still
// contain the last path tried, so it means something only when the result is true.
bool FindOnDisk(const char* name, uint32_t flags, char* diskPath) {
  char local[kResolvedPathCapacity];
  char* path = diskPath != nullptr ? diskPath : local;
  path[0] = '\0';
  if (name == nullptr) return false;
  if (flags & kLookupDiskFileName) {
    const char* component = String::FindFileName(name);
    if (IsContainedName(component) && !String::Equal(component, ".")) {
      ResolveArchivePath(component, path);
      if (IsPlainFile(path)) return true;
    }
  }
  if (flags & kLookupDiskPath) {
    // A rooted name is used as given. A relative one is resolved under the base path and must not
    // lead out of it.
    if (File::GetRootLength(name) > 0) {
      String::Copy(path, name, kResolvedPathCapacity);
      if (IsPlainFile(path)) return true;
    } else if (IsContainedName(name)) {
      ResolveArchivePath(name, path);
      if (IsPlainFile(path)) return true;
    }
  }
  return false;
}

// For an archive with a container, kLookupArchiveEntry means no more than "go on to the tables";
// no entry has been looked up yet.
int32_t CheckArchiveOnDisk(Archive* archive, const char* prefixedName, bool prefixApplied, uint32_t flags,
                           FileLookup& lookup) {
  if (!archive->container.Empty()) {
    if (prefixApplied && (flags & kLookupDiskPath) && FindOnDisk(prefixedName, kLookupDiskPath, lookup.diskPath)) {
      return kLookupDiskFile;
    }
    return kLookupArchiveEntry;
  }
  // Without a prefix the path is the same for every folder archive, so one miss on disk serves for
  // the rest of the walk.
  if (lookup.diskTried && !prefixApplied) return kLookupNotFound;
  if (FindOnDisk(prefixedName, kLookupDiskPath, lookup.diskPath)) {
    lookup.archive = archive;
    return kLookupFolderFile;
  }
  if (!prefixApplied) lookup.diskTried = true;
  return kLookupNotFound;
}

int32_t FindFileInArchive(Archive* archive, const char* name, const uint8_t* digest, uint32_t flags,
                          FileLookup& lookup) {
  // An archive without clients is passed over unless the flags include closed ones.
  if ((flags & kLookupClosedArchives) == 0 && archive->clients.load(std::memory_order_relaxed) <= 0) {
    return kLookupNotFound;
  }
  Archive* tables = TablesArchive(archive);
  // The digest is tried first, and a hit skips the path prefix and the disk. The name is used when
  // no block has that digest.
  int32_t block = HasDigest(digest) ? FindBlockByMD5(tables, digest) : -1;
  if (name != nullptr && block < 0) {
    // A folder archive's names become paths under its folder: they may not leave it.
    if (archive->container.Empty() && !IsContainedName(name)) return kLookupNotFound;
    char prefixed[kResolvedPathCapacity];
    const bool applied = ApplyPathPrefix(archive->pathPrefix, name, prefixed, sizeof prefixed);
    const int32_t onDisk = CheckArchiveOnDisk(archive, prefixed, applied, flags, lookup);
    if (onDisk != kLookupArchiveEntry) return onDisk;
    // Held across both steps, so that the block index still belongs to the same row when
    // EntryResult reads it.
    Thread::ScopedLock lock(tables->mutex);
    return EntryResult(tables, FindNamedBlock(tables, prefixed), digest, lookup);
  }
  if (block < 0) return kLookupNotFound;
  Thread::ScopedLock lock(tables->mutex);
  return EntryResult(tables, block, digest, lookup);
}

// The outputs are reset before anything can fail. A hit in an archive or folder hands the caller a
// counted reference through tablesArchive, which the caller must release; foundIn is set without
// one of its own.
int32_t FindFile(Archive* archive, const char* name, const uint8_t* digest, uint32_t flags, Archive** foundIn,
                 Archive** tablesArchive, int32_t* blockIndex, char* diskPath) {
  if (foundIn != nullptr) *foundIn = nullptr;
  if (tablesArchive != nullptr) *tablesArchive = nullptr;
  if (blockIndex != nullptr) *blockIndex = -1;
  Archive* held = nullptr;
  if (archive != nullptr) {
    held = GetArchivePtr(archive, true);
    if (held == nullptr) return kLookupNotFound;
  }
  FileLookup lookup;
  lookup.diskPath = diskPath;
  int32_t result = kLookupNotFound;
  Archive* answering = nullptr;
  // The disk comes before the archives: a hit here skips them and leaves foundIn and tablesArchive
  // null.
  if (flags & (kLookupDiskPath | kLookupDiskFileName)) {
    lookup.diskTried = true;
    if (FindOnDisk(name, flags, diskPath)) result = kLookupDiskFile;
  }
  if (result == kLookupNotFound && (flags & kLookupDiskOnly) == 0) {
    if (held == nullptr || (flags & kLookupBelowArchive)) {
      // The walk holds a reference on every archive it visits, so none goes away meanwhile.
      RegisteredArchives archives(held);
      for (Archive* candidate : archives) {
        result = FindFileInArchive(candidate, name, digest, flags, lookup);
        if (result != kLookupNotFound) {
          answering = candidate;
          break;
        }
      }
      if ((result == kLookupArchiveEntry || result == kLookupFolderFile) && tablesArchive != nullptr) {
        // Taken while the walk still holds its own references, since those end with this block.
        lookup.archive->references.fetch_add(1, std::memory_order_relaxed);
        *tablesArchive = lookup.archive;
      }
    } else {
      result = FindFileInArchive(held, name, digest, flags, lookup);
      answering = held;
      if ((result == kLookupArchiveEntry || result == kLookupFolderFile) && tablesArchive != nullptr) {
        lookup.archive->references.fetch_add(1, std::memory_order_relaxed);
        *tablesArchive = lookup.archive;
      }
    }
  }
  if (result == kLookupArchiveEntry || result == kLookupFolderFile) {
    if (foundIn != nullptr) *foundIn = answering;
    // A folder file has no block, so its index stays -1.
    if (blockIndex != nullptr && result == kLookupArchiveEntry) *blockIndex = lookup.blockIndex;
  }
  ReleaseArchiveIfAny(held);
  return result;
}

bool FindFileRow(Archive* archive, const char* name, const uint8_t* digest, Archive** tablesArchive, FileEntry* row) {
  Archive* tables = nullptr;
  int32_t block = -1;
  if (FindFile(archive, name, digest, 0, nullptr, &tables, &block, nullptr) != kLookupArchiveEntry) {
    // A folder file also ends up here, and FindFile has counted a reference for it that must be
    // given back.
    ReleaseArchiveIfAny(tables);
    if (tablesArchive != nullptr) *tablesArchive = nullptr;
    return false;
  }
  if (row != nullptr) {
    Thread::ScopedLock lock(tables->mutex);
    *row = GetFileRow(tables, static_cast<uint32_t>(block));
  }
  if (tablesArchive != nullptr) {
    *tablesArchive = tables;
  } else {
    // A caller that did not ask for the archive cannot release it, so the reference ends here.
    ReleaseArchive(tables);
  }
  return true;
}

bool LocateFileForStreaming(Archive* archive, const char* name, const uint8_t* digest, StreamingLocation* location) {
  Archive* tables = nullptr;
  FileEntry row{};
  if (!FindFileRow(archive, name, digest, &tables, &row)) return false;
  if (location != nullptr) {
    location->archive = tables;
    System_Vakra::IOStream* container = tables->container.Stream();
    location->container = container != nullptr ? container->file : nullptr;
    location->row = row;
  }
  // The location carries no reference, so its archive and container pointers last only while
  // something else keeps the archive open.
  ReleaseArchive(tables);
  return true;
}

}  // namespace Quorvane::Vakra

using Quorvane::Vakra::Archive;

int32_t ZFileLocateFile(Archive* archive, const char* name, const uint8_t* digest, uint32_t flags, Archive** foundIn) {
  const int32_t result = Quorvane::Vakra::FindFile(archive, name, digest, flags, foundIn, nullptr, nullptr, nullptr);
  // A deletion marker looks to callers like an absent file, and foundIn is null in that case.
  return result == Quorvane::Vakra::kLookupDeletionMarker ? Quorvane::Vakra::kLookupNotFound : result;
}

int32_t ZFileFileExists(Archive* archive, const char* name, uint32_t flags, Archive** foundIn) {
  return ZFileLocateFile(archive, name, nullptr, flags, foundIn);
}
