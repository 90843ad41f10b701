// One open archive: a reference-counted object held in the process-wide registry. An archive
// handle of the ZFile API is the object's address.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

#include "Quorvane/Sys/CaseInsensitive.h"
#include "Quorvane/Sys/Containers.h"
#include "Quorvane/Vakra/ArchiveCreateParams.h"
#include "Quorvane/Vakra/CompressionPair.h"
#include "ArchiveHeader.h"
#include "Quorvane/Vakra/FileEntry.h"
#include "Quorvane/Vakra/FileHandle.h"
#include "GrowingEntryToken.h"
#include "TableEntries.h"
#include "Quorvane/Vakra/ArchiveHandle.h"
#include "Quorvane/Sys/Mutex.h"

namespace Quorvane::Vakra {

class HetTable;
class BetTable;
class WriteSession;
struct Archive;

inline constexpr size_t kArchiveNameCapacity = 1024;

// The write hook: runs when the last reference of a modified archive goes.
using ArchiveWriteHook = bool (*)(Archive* archive);

// Extended tables are made and freed by their own module; the archive only owns them.
template <typename Table>
using OwnedTable = std::unique_ptr<Table, void (*)(Table*)>;

using Md5Key = std::array<uint8_t, 16>;
// The listfile in memory: names, compared without regard to case, to their block index.
using NameMap = STL::Map<STL::String, int32_t, STL::CaseInsensitive>;

struct Archive {
  Archive();
  ~Archive();
  Archive(const Archive&) = delete;
  Archive& operator=(const Archive&) = delete;

  // Locked by ArchiveLock around every API operation on the archive; guards the tables, maps
  // and settings below. Lock order: after the registry mutex, before the append mutex.
  Thread::Mutex mutex;
  System_Vakra::FileHandle container;  // empty for a folder archive
  int32_t priority = 0;
  int32_t sequence = 0;
  Archive* parent = nullptr;  // the archive a view views
  ArchiveHeader header;
  uint64_t archiveBase = 0;  // absolute position of the header in the container
  uint64_t archiveEnd = 0;
  uint64_t userDataPosition = 0;  // 0 when there is no user data
  uint32_t userDataSize = 0;
  uint32_t sectorSize = 0;
  uint32_t openFlags = 0;
  ArchiveCreateParams createParams;
  char name[kArchiveNameCapacity] = {};
  STL::String pathPrefix;  // a view's sub-folder ending in "\", or a folder archive's path
  OwnedTable<BetTable> bet;
  OwnedTable<HetTable> het;
  STL::Vector<FileEntry> fileTable;
  STL::Vector<HashEntry> hashTable;
  STL::Map<Md5Key, uint32_t> md5Index;
  bool md5IndexBuilt = false;
  bool tablesLoaded = false;
  bool tablesDamaged = false;  // a table failed to load: the archive refuses changes
  uint16_t locale = 0;
  uint8_t platform = 0;
  uint32_t checksumFlags = 1;  // 1 CRC32, 4 MD5
  STL::Vector<CompressionPair> compressionTypes;
  void* context = nullptr;
  ArchiveWriteHook writeHook = nullptr;  // set once the archive was modified
  NameMap nameMap;
  // Moves whenever a name leaves the map (or the map is emptied): a walk over the map keeps its
  // place while it stands still.
  uint64_t nameMapErasures = 0;
  // A row stored since the tables were loaded marks a deletion (enumerators look such names up).
  bool deletionMarkerStored = false;
  bool listfileComplete = false;
  int32_t listfileUsers = 0;
  // Held by the compressed entry that grows at the data end, from its placement until it is
  // committed; allocations at the end wait for it (ArchiveSpace.h).
  GrowingEntryToken growingEntry;
  // Guards dataEnd and reservedBytes, briefly. Lock order: last.
  Thread::Mutex appendMutex;
  uint64_t dataEnd = UINT64_MAX;  // absolute end of the stored data, all ones until computed
  uint64_t reservedBytes = 0;     // used as a signed count: table writes allocate unreserved space
  // Until the changes are written, the data below this position is still what the tables on
  // disk point at (the write-cache backup covers only the tail above it): removing a file
  // gives no space back below it. Guarded by the append mutex.
  uint64_t protectedDataEnd = 0;
  // Open entry streams per file-table row: a removed file's space is not given back while a
  // stream still reads or writes there. Guarded by the append mutex.
  STL::Map<uint32_t, int32_t> openEntryRows;
  bool holdsBackup = false;  // this archive made the container's write-cache backup, its changes in flight
  STL::String backupContainer;  // the name of the container it made the backup of
  // Held from the first change until the changes are written or given up (WriteSession.h).
  WriteSession* session = nullptr;
  // What the open found, so that the first change can tell whether another writer committed
  // since: the header bytes at the base, and the container's key and session count then.
  uint8_t openedHeader[kMaxHeaderSize] = {};
  uint32_t openedHeaderSize = 0;
  STL::String openedKey;
  uint64_t openedGeneration = 0;
  std::atomic<int32_t> references{0};
  std::atomic<int32_t> clients{0};
  // Registry bookkeeping, guarded by the registry mutex.
  bool registered = false;
  bool dying = false;
};

// Allocates a zero-filled archive object and constructs it; it has no references yet and a
// fresh sequence number.
Archive* NewArchive(int32_t priority, uint32_t openFlags);

// Archive objects constructed and not yet destroyed, for checks that each one goes exactly once.
int64_t LiveArchiveCount();

// Adds one client and one reference.
void AddArchiveRef(Archive* archive);
// Gives back one reference. When it was the last one, runs the write hook (its result is the
// result) and destroys the archive; see ArchiveRegistry.h for how a dying archive is kept
// from being found.
bool ReleaseArchive(Archive* archive);
// What closing an archive handle does: one client less, then ReleaseArchive.
bool CloseArchiveHandle(Archive* archive);
// Frees the extended tables and closes the container; when the changes of a modified archive
// were written, also deletes the container's write-cache backup. The memory stays.
void DestroyArchive(Archive* archive, bool changesWritten);

}  // namespace Quorvane::Vakra
