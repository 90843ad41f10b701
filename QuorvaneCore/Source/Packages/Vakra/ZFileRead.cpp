// Opening files found in the open archives or on disk, and reading from them.
#include "Quorvane/Vakra/ZFileRead.h"

#include <atomic>

#include "ArchiveEntries.h"
#include "FileRows.h"
#include "Quorvane/Sys/Debug.h"
#include "Quorvane/Sys/Mutex.h"
#include "Quorvane/Sys/String.h"
#include "Archive.h"
#include "ArchiveLayout.h"
#include "ArchiveLock.h"
#include "ArchiveRegistry.h"
#include "ArchiveSpace.h"
#include "ArchiveTables.h"
#include "Quorvane/Vakra/EntryFlags.h"
#include "FileLookup.h"
#include "IOStream.h"
#include "Quorvane/Vakra/StreamOpenFlags.h"
#include "Quorvane/Vakra/StreamOpeners.h"
#include "Quorvane/Vakra/ZFileErrors.h"
#include "Quorvane/Vakra/ZFileFiles.h"
#include "DiskNames.h"
#include "Quorvane/Vakra/ZFileOpen.h"
#include "Quorvane/Vakra/ZFileSettings.h"
#include "Quorvane/Vakra/ZFileStream.h"

namespace Quorvane::Vakra {

namespace {

// Null until a query is set, which ZFileQueryFileLocal takes to mean that nothing is streamed. It
// is atomic so that it can be set while other threads ask.
std::atomic<StreamedRangeQuery> gRangeQuery{nullptr};

// A row that may be opened: in use, and either transformed (compressed, enciphered, a patch) or
// stored as it is with both sizes equal; its stored bytes must lie within what the archive
// holds, since the row came from disk. The archive's lock is held.
bool RowOpensAsEntry(Archive* tables, const FileEntry& row) {
  if ((row.flags & kEntryExists) == 0) return false;
  if ((row.flags & kEntryTransformBits) == 0 && row.fileSize != row.storedSize) return false;
  // Without stored bytes there is nothing to read, so the position is not looked at.
  if (row.storedSize == 0) return true;
  // Has to come before the cast below, which would turn a negative position into a huge unsigned
  // one.
  if (row.dataPosition < 0) return false;
  uint64_t limit = tables->archiveEnd;
  {
    // Appended data may reach past archiveEnd, so the larger of the two ends counts; UINT64_MAX in
    // dataEnd is treated as no value. This lock is taken while the archive's mutex is held, so
    // code needing both must keep that order.
    Thread::ScopedLock append(tables->appendMutex);
    if (tables->dataEnd != UINT64_MAX && tables->dataEnd > limit) limit = tables->dataEnd;
  }
  const uint64_t position = static_cast<uint64_t>(row.dataPosition);
  // The digests of the raw chunks take up space beside the data, so they must fit as well.
  const uint64_t stored = LengthWithChunkDigests(row.storedSize, tables->header.rawChunkSize);
  // Comparing the position first keeps limit - position from wrapping, and no sum is formed that
  // could overflow. With a limit of 1000 and position 900, a stored length of 100 fits and 101
  // does not.
  return position <= limit && stored <= limit - position;
}

// The row of the block, when it may be opened; under the archive's lock, copied out.
bool OpenableRow(Archive* tables, int32_t block, FileEntry* row) {
  // The row is checked and copied under one lock, so callers can go on using their copy after it
  // is released. The copy is filled in even when the answer is false.
  Thread::ScopedLock lock(tables->mutex);
  *row = GetFileRow(tables, static_cast<uint32_t>(block));
  return RowOpensAsEntry(tables, *row);
}

}  // namespace

// The release order pairs with the acquire load in ZFileQueryFileLocal: whatever was written
// before the query was set is visible to the thread that calls it.
void SetStreamedRangeQuery(StreamedRangeQuery query) { gRangeQuery.store(query, std::memory_order_release); }

bool OpenTableEntry(Archive* tables, const char* name, uint32_t flags, System_Vakra::FileHandle** out) {
  *out = nullptr;
  const int32_t block = FindNamedBlock(tables, name);
  if (block < 0) return false;
  FileEntry row;
  // A deletion marker may pass the row check but stands for no content, so it is refused here.
  if (!OpenableRow(tables, block, &row) || (row.flags & kEntryDeletionMarker)) return false;
  return System_Vakra::OpenEntryStream(name, tables, row, block, flags, out);
}

// Reads a whole entry into memory. An empty entry succeeds with an empty vector; after a failed
// read the vector may be only partly filled, so it must be used only when the result is true.
bool LoadTableEntry(Archive* tables, const char* name, uint64_t limit, STL::Vector<uint8_t>& bytes) {
  System_Vakra::FileHandle* file = nullptr;
  if (!OpenTableEntry(tables, name, kLookupClosedArchives, &file)) return false;
  const uint64_t size = file->Stream()->entry.fileSize;
  // The size comes from the archive, so it is held against the limit before memory is reserved for
  // it.
  bool ok = size <= limit;
  if (ok) bytes.resize(size);
  for (uint64_t done = 0; ok && done < size;) {
    const uint64_t rest = size - done;
    uint32_t read = 0;
    // ReadAt counts in 32 bits, so large entries are read in pieces of at most 1 GiB: 2.5 GiB
    // takes pieces of 1, 1 and 0.5 if each arrives whole. A read that succeeds with 0 bytes counts
    // as a failure, or the loop would not end.
    ok = System_Vakra::IOStream::ReadAt(file, bytes.data() + done, done, rest < (1u << 30) ? static_cast<uint32_t>(rest) : (1u << 30), &read) && read > 0;
    done += read;
  }
  ZFileCloseFile(file);
  return ok;
}

}  // namespace Quorvane::Vakra

using Quorvane::Vakra::Archive;
using System_Vakra::FileHandle;
using System_Vakra::IOStream;
namespace Vakra = Quorvane::Vakra;

// Returns 1 for a file opened from an archive, 2 for one opened from a folder or the disk, and 0
// on failure, when out is null and the last error tells the reason.
int32_t ZFileOpenFileEx(Archive* archive, const char* name, const uint8_t* digest, uint32_t flags, FileHandle** out) {
  *out = nullptr;
  char diskPath[Vakra::kResolvedPathCapacity] = {};
  Archive* foundIn = nullptr;
  Archive* tables = nullptr;
  int32_t block = -1;
  const int32_t found = Vakra::FindFile(archive, name, digest, flags, &foundIn, &tables, &block, diskPath);
  int32_t result = 0;
  uint32_t error = ZFILE_ERROR_FILE_NOT_FOUND;
  if (found == Vakra::kLookupArchiveEntry) {
    Vakra::FileEntry row;
    // FindFile gives only a block number, so the row is checked and copied here before a stream is
    // built on it.
    if (!Vakra::OpenableRow(tables, block, &row)) {
      error = ZFILE_ERROR_FILE_INVALID;
    } else if (System_Vakra::OpenEntryStream(name, tables, row, block, flags, out)) {
      // Found through a view: base files of a patch are looked for below the view.
      if (foundIn != tables) (*out)->Stream()->baseArchive = foundIn;
      result = 1;
    } else {
      error = ZFILE_ERROR_OPEN_FILE_FAILED;
    }
  } else if (found == Vakra::kLookupFolderFile || found == Vakra::kLookupDiskFile) {
    if (System_Vakra::OpenFileStream(diskPath, flags, nullptr, out)) {
      result = 2;
    } else {
      error = ZFILE_ERROR_OPEN_FILE_FAILED;
    }
  }
  // The tables are released only now, because opening the stream above still needs them.
  Vakra::ReleaseArchiveIfAny(tables);
  if (result == 0) {
    // An opener that failed may have left a handle behind; it is closed and the caller gets null.
    ZFileCloseFile(*out);
    *out = nullptr;
    Vakra::SetZFileLastError(error);
  }
  return result;
}

int32_t ZFileOpenFile(Archive* archive, const char* name, uint32_t flags, FileHandle** out) {
  return ZFileOpenFileEx(archive, name, nullptr, flags, out);
}

int32_t ZFileOpenFileAnywhere(const char* name, FileHandle** out) {
  return ZFileOpenFileEx(nullptr, name, nullptr, Vakra::GetDefaultFileFlags(), out);
}

bool ZFileReadFile(FileHandle* file, void* buffer, uint32_t count, uint32_t* read) {
  IOStream* stream = file != nullptr ? file->Stream() : nullptr;
  // The position is taken once, so a retry reads from the same place as the first try.
  const uint64_t position = stream != nullptr ? stream->position : UINT64_MAX;
  uint32_t done = 0;
  bool ok = IOStream::ReadAt(file, buffer, position, count, &done);
  if (!ok && Vakra::GetReadRetry()) {
    done = 0;
    ok = IOStream::ReadAt(file, buffer, position, count, &done);
  }
  // A failed read counts as 0 bytes, whatever arrived, so the stream stays where it was.
  if (!ok) done = 0;
  if (stream != nullptr) stream->position = position + done;
  if (read != nullptr) *read = done;
  // A short read is not a failure in itself: asking for 50 bytes at position 100 and getting 30
  // moves the stream to 130, sets this error and still returns true. Callers must compare the
  // count.
  if (done != count) Vakra::SetZFileLastError(ZFILE_ERROR_SHORT_READ);
  if (!ok) {
    char message[1024];
    const Archive* owner = stream != nullptr ? stream->archive : nullptr;
    if (owner != nullptr) {
      Quorvane::String::Format(message, sizeof message, "ZFileReadFile - %s - %s", ZFileGetFileName(file), owner->name);
    } else {
      Quorvane::String::Format(message, sizeof message, "ZFileReadFile - %s", ZFileGetFileName(file));
    }
    Quorvane::Debug::PushError(0, message, Vakra::kArchiveFacility);
  }
  return ok;
}

bool ZFileOpenVakraCompressor(Archive* archive, uint32_t fileSize, uint32_t flags, FileHandle** out) {
  *out = nullptr;
  Vakra::ArchiveLock lock(archive);
  bool opened = false;
  if (lock) {
    Vakra::FileEntry row{};
    // The row has no place in the archive's data yet.
    row.dataPosition = Vakra::kNoDataPosition;
    row.fileSize = fileSize;
    // Bits that only steer the creation are dropped, so that they don't end up in the row as entry
    // flags.
    row.flags = flags & ~uint32_t{Vakra::kCreateReplace | Vakra::kCreateOnDisk | Vakra::kCreateOpenFlagBits};
    const uint32_t openFlags = System_Vakra::OpenFlag::kReadWrite |
                               (flags & (System_Vakra::OpenFlag::kSerialize | System_Vakra::OpenFlag::kUnsectored));
    opened = System_Vakra::OpenCompressorStream(lock.Get(), row, openFlags, out);
  }
  // If the archive could not be locked, this function adds no report of its own.
  if (!opened && lock) Vakra::ReportZFileError("ZFileOpenVakraCompressor", ZFILE_ERROR_FILE_INVALID);
  return opened;
}

int32_t ZFileQueryFileLocal(FileHandle* file, int32_t unused) {
  (void)unused;
  IOStream* stream = file != nullptr ? file->Stream() : nullptr;
  // A stream without an archive is a plain file on disk, so it is local.
  if (stream == nullptr || stream->archive == nullptr) return 1;
  // A patch is answered with 0 before the query is asked.
  if (stream->entry.patchMark != 0) return 0;
  const Vakra::StreamedRangeQuery query = Vakra::gRangeQuery.load(std::memory_order_acquire);
  // Without streaming every byte is local.
  if (query == nullptr) return 1;
  // The checksums stored with the entry belong to the range, so they must have arrived too.
  const uint64_t length = Vakra::StoredLengthWithChecksums(stream->archive, stream->entry.storedSize);
  return query(stream->archive->name, static_cast<uint64_t>(stream->entry.dataPosition), length);
}
