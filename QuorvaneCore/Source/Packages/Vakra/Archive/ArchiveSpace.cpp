#include "ArchiveSpace.h"

#include "Archive.h"
#include "ArchiveLayout.h"
#include "ArchiveRegistry.h"
#include "Quorvane/Vakra/EntryFlags.h"
#include "Quorvane/Vakra/ZFileErrors.h"

namespace Quorvane::Vakra {

namespace {

constexpr uint64_t kUnknownDataEnd = UINT64_MAX;

// What the tables need per block, per hash slot and per listed name, and a margin, when the
// archive is written: reservations must leave room for them below the addressable limit.
constexpr uint64_t kTableBytesPerBlock = 58;
constexpr uint64_t kTableBytesPerHashSlot = 16;
constexpr uint64_t kListfileBytesPerName = 262;
constexpr uint64_t kReserveMargin = 0x10000;
constexpr uint64_t kVersion0Limit = 0xFFFFFFFFull;
constexpr uint64_t kPositionLimit = 0xFFFFFFFFFFFFull;

uint64_t WithDigests(const Archive* archive, uint64_t length) {
  return LengthWithChunkDigests(length, archive->header.rawChunkSize);
}

// One address per live thread, without asking the platform.
const void* CallingThread() {
  thread_local const char marker = 0;
  return &marker;
}

void ReportOwnGrowingEntry() {
  ReportZFileError("ZFileWriteFile", ZFILE_ERROR_FILE_INVALID, kOwnGrowingEntryText);
}

// Returns holding the token's mutex, with no entry growing; false (without the mutex) when the
// growing entry was placed by the calling thread, which would otherwise wait for itself.
bool LockWhenNoEntryGrows(GrowingEntryToken& token) {
  Thread::MutexLock(&token.mutex);
  while (token.owner != nullptr) {
    if (token.ownerThread == CallingThread()) {
      Thread::MutexUnlock(&token.mutex);
      ReportOwnGrowingEntry();
      return false;
    }
    Thread::MutexUnlock(&token.mutex);
    Thread::EventWait(&token.released);
    Thread::MutexLock(&token.mutex);
  }
  return true;
}

// The end of a turn that left the token free: the next waiter gets to look.
void UnlockAndPassOn(GrowingEntryToken& token) {
  Thread::MutexUnlock(&token.mutex);
  Thread::EventSignal(&token.released);
}

// The reservation count is kept in an unsigned field but means a signed amount.
int64_t Reserved(const Archive* archive) { return static_cast<int64_t>(archive->reservedBytes); }
void AddReserved(Archive* archive, int64_t amount) {
  archive->reservedBytes = static_cast<uint64_t>(Reserved(archive) + amount);
}

}  // namespace

uint64_t StoredLengthWithChecksums(Archive* archive, uint64_t length) {
  Archive* held = GetArchivePtr(archive, true);
  if (held == nullptr) return length;
  const uint64_t result = WithDigests(held, length);
  ReleaseArchive(held);
  return result;
}

void ComputeDataEnd(Archive* archive, uint32_t headerSize) {
  Thread::ScopedLock tables(archive->mutex);
  Thread::ScopedLock append(archive->appendMutex);
  if (archive->dataEnd != kUnknownDataEnd) return;
  archive->reservedBytes = 0;
  uint64_t end = archive->archiveBase + headerSize;
  // The furthest end of any in-use file; rows being written have no place yet and old tables
  // or removed files are overwritten.
  for (const FileEntry& row : archive->fileTable) {
    if ((row.flags & kEntryExists) == 0 || row.dataPosition < 0) continue;
    const uint64_t position = static_cast<uint64_t>(row.dataPosition);
    uint64_t rowEnd = 0;
    if (__builtin_add_overflow(position, WithDigests(archive, row.storedSize), &rowEnd)) continue;
    if (rowEnd > end) end = rowEnd;
  }
  archive->dataEnd = end;
}

bool ReserveSpace(Archive* archive, uint64_t storedLength) {
  Thread::ScopedLock tables(archive->mutex);
  Thread::ScopedLock append(archive->appendMutex);
  if (archive->dataEnd == kUnknownDataEnd) return false;
  const uint64_t length = WithDigests(archive, storedLength);
  if (archive->bet == nullptr) {
    // In 128 bits, so that no term can wrap the limit around.
    __int128 limit = archive->header.formatVersion == 0 ? kVersion0Limit : kPositionLimit;
    limit -= static_cast<__int128>(kTableBytesPerBlock) * archive->fileTable.size();
    limit -= static_cast<__int128>(kTableBytesPerHashSlot) * archive->hashTable.size();
    limit -= static_cast<__int128>(kListfileBytesPerName) * archive->nameMap.size();
    limit -= archive->dataEnd;
    limit -= Reserved(archive);
    limit -= kReserveMargin;
    if (static_cast<__int128>(length) > limit) return false;
  }
  AddReserved(archive, static_cast<int64_t>(length));
  return true;
}

bool AllocateAtEnd(Archive* archive, uint64_t length, bool withoutChunkDigests, uint64_t* position) {
  GrowingEntryToken& token = archive->growingEntry;
  if (length == 0) {
    // Nothing is placed, so nothing needs to wait for a growing entry.
    Thread::ScopedLock append(archive->appendMutex);
    if (archive->dataEnd == kUnknownDataEnd) return false;
    *position = archive->dataEnd;
    return true;
  }
  if (!LockWhenNoEntryGrows(token)) return false;
  bool allocated = false;
  {
    Thread::ScopedLock append(archive->appendMutex);
    if (!withoutChunkDigests && length > 0) length = WithDigests(archive, length);
    uint64_t end = 0;
    if (archive->dataEnd != kUnknownDataEnd && length <= INT64_MAX &&
        !__builtin_add_overflow(archive->dataEnd, length, &end)) {
      AddReserved(archive, -static_cast<int64_t>(length));
      *position = archive->dataEnd;
      archive->dataEnd = end;
      allocated = true;
    }
  }
  UnlockAndPassOn(token);
  return allocated;
}

void TrimLastAllocation(Archive* archive, uint64_t position, uint64_t allocated, uint64_t used,
                        bool withoutChunkDigests) {
  GrowingEntryToken& token = archive->growingEntry;
  Thread::ScopedLock growing(token.mutex);
  Thread::ScopedLock append(archive->appendMutex);
  // A growing entry starts at the data end: moving the end back would put later allocations
  // inside it. The unused tail stays a hole instead.
  if (token.owner != nullptr) return;
  if (!withoutChunkDigests) {
    allocated = WithDigests(archive, allocated);
    used = WithDigests(archive, used);
  }
  uint64_t end = 0;
  if (used > allocated || __builtin_add_overflow(position, allocated, &end)) return;
  if (end == archive->dataEnd) archive->dataEnd = position + used;
}

bool BeginGrowingEntry(Archive* archive, const void* entry, uint64_t* position, uint64_t headRoom) {
  GrowingEntryToken& token = archive->growingEntry;
  if (!LockWhenNoEntryGrows(token)) return false;
  bool taken = false;
  {
    Thread::ScopedLock append(archive->appendMutex);
    if (entry != nullptr && archive->dataEnd != kUnknownDataEnd && archive->dataEnd <= INT64_MAX &&
        headRoom <= INT64_MAX - archive->dataEnd) {
      token.owner = entry;
      token.ownerThread = CallingThread();
      token.base = archive->dataEnd + headRoom;
      *position = archive->dataEnd;
      taken = true;
    }
  }
  if (!taken) {
    UnlockAndPassOn(token);
    return false;
  }
  Thread::MutexUnlock(&token.mutex);
  return true;
}

bool GrowsOnCallingThread(Archive* archive) {
  GrowingEntryToken& token = archive->growingEntry;
  Thread::ScopedLock growing(token.mutex);
  return token.owner != nullptr && token.ownerThread == CallingThread();
}

bool IsGrowingEntry(Archive* archive, const void* entry) {
  GrowingEntryToken& token = archive->growingEntry;
  Thread::ScopedLock growing(token.mutex);
  return entry != nullptr && token.owner == entry;
}

void HoldEntryRow(Archive* archive, int32_t rowIndex) {
  if (archive == nullptr || rowIndex < 0) return;
  Thread::ScopedLock append(archive->appendMutex);
  ++archive->openEntryRows[static_cast<uint32_t>(rowIndex)];
}

void ReleaseEntryRow(Archive* archive, int32_t rowIndex) {
  if (archive == nullptr || rowIndex < 0) return;
  Thread::ScopedLock append(archive->appendMutex);
  auto it = archive->openEntryRows.find(static_cast<uint32_t>(rowIndex));
  if (it != archive->openEntryRows.end() && --it->second <= 0) archive->openEntryRows.erase(it);
}

void CommitStreamedFile(Archive* archive, const void* entry, uint64_t storedSize, uint64_t reservedFileSize) {
  GrowingEntryToken& token = archive->growingEntry;
  Thread::MutexLock(&token.mutex);
  if (entry == nullptr || token.owner != entry) {
    Thread::MutexUnlock(&token.mutex);
    return;
  }
  {
    Thread::ScopedLock append(archive->appendMutex);
    archive->dataEnd = token.base + WithDigests(archive, storedSize);
    AddReserved(archive, -static_cast<int64_t>(WithDigests(archive, reservedFileSize)));
  }
  token.owner = nullptr;
  token.ownerThread = nullptr;
  UnlockAndPassOn(token);
}

}  // namespace Quorvane::Vakra
