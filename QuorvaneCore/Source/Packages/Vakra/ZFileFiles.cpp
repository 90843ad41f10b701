// Creating entries and plain files, deletion markers, and removal.
#include "Quorvane/Vakra/ZFileFiles.h"

#include "DiskNames.h"
#include "StreamRow.h"
#include "Quorvane/Sys/File.h"
#include "Quorvane/Sys/Mutex.h"
#include "Quorvane/Sys/Path.h"
#include "Quorvane/Sys/String.h"
#include "Archive.h"
#include "ArchiveChanges.h"
#include "ArchiveLayout.h"
#include "ArchiveLock.h"
#include "ArchiveRegistry.h"
#include "ArchiveSpace.h"
#include "ArchiveTables.h"
#include "Quorvane/Vakra/EntryFlags.h"
#include "FileLookup.h"
#include "HashTableOps.h"
#include "IOStream.h"
#include "Listfile.h"
#include "Quorvane/Vakra/StreamOpeners.h"
#include "Quorvane/Vakra/ZFileArchiveServices.h"
#include "Quorvane/Vakra/ZFileErrors.h"
#include "Quorvane/Vakra/ZFileOpen.h"
#include "Quorvane/Vakra/ZFileStream.h"

namespace Quorvane::Vakra {

namespace {

bool HasLineEnd(const char* name) {
  for (const char* p = name; *p != '\0'; ++p) {
    if (*p == '\r' || *p == '\n') return true;
  }
  return false;
}

// The reservation a create made, given back when the create fails after all.
void GiveBackReservation(Archive* archive, uint64_t fileSize) {
  Thread::ScopedLock append(archive->appendMutex);
  archive->reservedBytes -= LengthWithChunkDigests(fileSize, archive->header.rawChunkSize);
}

// Every refused create says why through the last error and the error stack.
bool RefuseCreate(uint32_t code, const char* name) {
  ReportZFileError("ZFileCreateFile", code != 0 ? code : ZFILE_ERROR_FILE_INVALID, name);
  return false;
}

// A plain file on disk for a create with flag 0x2 or in a folder archive.
bool CreateDiskFile(const char* path, uint32_t flags, System_Vakra::FileHandle** out) {
  return System_Vakra::CreateFileStreamWithFolders(path, flags, out);
}

}  // namespace

bool CreateArchiveFile(Archive* archive, const char* name, uint32_t fileSize, uint32_t flags,
                       System_Vakra::FileHandle** out) {
  *out = nullptr;
  Thread::ScopedLock lock(archive->mutex);
  const uint32_t openFlags = flags & kCreateOpenFlagBits;
  uint32_t rowFlags = flags & ~kCreateOpenFlagBits;
  // Its bytes could only go behind the entry this thread still grows at the end, which waits
  // for this thread: refused before anything is made.
  if (fileSize > 0 && GrowsOnCallingThread(archive)) {
    ReportZFileError("ZFileCreateFile", ZFILE_ERROR_FILE_INVALID, kOwnGrowingEntryText);
    return false;
  }
  if (!BeginArchiveChanges(archive)) return RefuseCreate(ZFileGetLastError(), name);
  char converted[kArchiveNameCapacity];
  String::CopyWithBackslashes(name, converted, sizeof converted);
  if (rowFlags & kCreateReplace) {
    RemoveByName(archive, converted, -1);
    rowFlags &= ~kCreateReplace;
  } else if (FindHashSlot(archive, converted, false) >= 0) {
    return RefuseCreate(ZFILE_ERROR_FILE_INVALID, converted);
  }
  if (!ReserveSpace(archive, fileSize)) return RefuseCreate(ZFILE_ERROR_FILE_INVALID, converted);
  FileEntry row{};
  row.dataPosition = kNoDataPosition;
  row.fileSize = fileSize;
  row.flags = rowFlags;
  if ((row.flags & kEntryCompressed) && (row.flags & kEntrySingleUnit) == 0) row.flags |= kEntrySectorChecksums;
  const uint32_t block = static_cast<uint32_t>(archive->fileTable.size());
  HashSlotUndo undo;
  if (!InsertHashEntry(archive, converted, row, block, &undo)) {
    GiveBackReservation(archive, fileSize);
    return RefuseCreate(ZFILE_ERROR_FILE_INVALID, converted);
  }
  if (fileSize == 0 || (row.flags & kEntryCompressionMask) == 0) {
    row.flags &= ~kEntrySingleUnit;
    archive->fileTable[block].flags = row.flags;
  }
  if (!System_Vakra::CreateEntryStream(converted, archive, openFlags, row, static_cast<int32_t>(block), out)) {
    // Nothing of the failed create stays: its slot, its row and its reservation go back.
    UndoHashEntry(archive, undo);
    GiveBackReservation(archive, fileSize);
    return RefuseCreate(ZFILE_ERROR_FILE_INVALID, converted);
  }
  archive->nameMap[STL::String(converted)] = IsReservedEntryName(converted) ? -1 : static_cast<int32_t>(block);
  return true;
}

}  // namespace Quorvane::Vakra

using Quorvane::Vakra::Archive;
using System_Vakra::FileHandle;
namespace Vakra = Quorvane::Vakra;
namespace File = Quorvane::File;

bool ZFileCreateFile(Archive* archive, const char* name, uint32_t fileSize, uint32_t flags, FileHandle** out) {
  *out = nullptr;
  // No name, or one the listfile cannot hold: a line end splits it, an empty line is no name.
  if (name == nullptr || name[0] == '\0' || Vakra::HasLineEnd(name)) {
    return Vakra::RefuseCreate(ZFILE_ERROR_BAD_PATHNAME, name != nullptr ? name : "");
  }
  Vakra::ArchiveLock lock(archive);
  if (flags & Vakra::kCreateOnDisk) {
    char path[Vakra::kResolvedPathCapacity];
    if (File::GetRootLength(name) > 0) {
      Quorvane::String::Copy(path, name, sizeof path);
    } else {
      // A relative name is made under the base path and must stay inside it.
      if (!Vakra::IsContainedName(name)) {
        Vakra::SetZFileLastError(ZFILE_ERROR_FILE_INVALID);
        return false;
      }
      Vakra::ResolveArchivePath(name, path);
    }
    return Vakra::CreateDiskFile(path, flags, out);
  }
  // An unknown handle was reported by the check; a null one has no error of its own.
  if (!lock) return archive == nullptr ? Vakra::RefuseCreate(ZFILE_ERROR_INVALID_HANDLE, name) : false;
  char joined[Vakra::kResolvedPathCapacity];
  const bool folder = lock->container.Empty();
  if (folder && !Vakra::IsContainedName(name)) {
    Vakra::SetZFileLastError(ZFILE_ERROR_FILE_INVALID);
    return false;
  }
  if (!lock->pathPrefix.empty()) {
    Quorvane::String::JoinPath(joined, sizeof joined, lock->pathPrefix.c_str(), name);
  } else {
    Quorvane::String::Copy(joined, name, sizeof joined);
  }
  if (lock->parent != nullptr) lock.Retarget(lock->parent);
  if (!lock) return false;
  if (folder) return Vakra::CreateDiskFile(joined, flags, out);
  // The archive's own entries are rewritten or dropped by every change session: a file of that
  // name would make the write fail or would vanish.
  if (Vakra::IsReservedEntryName(joined)) {
    Vakra::ReportZFileError("ZFileCreateFile", ZFILE_ERROR_BAD_PATHNAME, joined);
    return false;
  }
  return Vakra::CreateArchiveFile(lock.Get(), joined, fileSize, flags, out);
}

bool ZFileMarkFileDeleted(Archive* archive, const char* name) {
  bool hasContainer = false;
  ZFileQueryHasContainer(archive, &hasContainer);
  if (!hasContainer) return false;
  FileHandle* file = nullptr;
  if (!ZFileCreateFile(archive, name, 0, 0, &file)) return false;
  System_Vakra::IOStream* stream = file->Stream();
  if (stream == nullptr) {
    ZFileCloseFile(file);
    return false;
  }
  stream->entry.flags |= Vakra::kEntryExists | Vakra::kEntryDeletionMarker;
  System_Vakra::StoreStreamRow(stream);
  return ZFileCloseFile(file);
}

int32_t ZFileRemoveFile(Archive* archive, const char* name, uint32_t flags) {
  if ((archive == nullptr && (flags & Vakra::kLookupDiskOnly) == 0) || (flags & Vakra::kLookupDiskFileName)) {
    Vakra::SetZFileLastError(ZFILE_ERROR_INVALID_PARAMETER);
    return 0;
  }
  char diskPath[Vakra::kResolvedPathCapacity] = {};
  Archive* foundIn = nullptr;
  Archive* tables = nullptr;
  const int32_t found = Vakra::FindFile(archive, name, nullptr, flags, &foundIn, &tables, nullptr, diskPath);
  int32_t result = 0;
  uint32_t error = ZFILE_ERROR_OPEN_FILE_FAILED;
  if (found == Vakra::kLookupArchiveEntry) {
    Archive* held = Vakra::GetArchivePtr(foundIn, true);
    char joined[Vakra::kResolvedPathCapacity];
    if (held != nullptr && !held->pathPrefix.empty()) {
      Quorvane::String::JoinPath(joined, sizeof joined, held->pathPrefix.c_str(), name);
    } else {
      Quorvane::String::Copy(joined, name, sizeof joined);
    }
    if (held != nullptr && Vakra::BeginArchiveChanges(tables) && Vakra::RemoveByName(tables, joined, -1)) result = 1;
    Vakra::ReleaseArchiveIfAny(held);
  } else if (found == Vakra::kLookupFolderFile || found == Vakra::kLookupDiskFile) {
    if (File::Delete(diskPath)) result = 2;
  } else {
    error = ZFILE_ERROR_FILE_NOT_FOUND;
  }
  Vakra::ReleaseArchiveIfAny(tables);
  if (result == 0) Vakra::SetZFileLastError(error);
  return result;
}
