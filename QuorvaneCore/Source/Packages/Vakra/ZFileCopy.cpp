/*
 * Copies an open file into a new archive entry or, when the create flags ask for it, to a plain
 * file on disk. ZFileCopyFile prefers a raw transfer: CanCopyFileFast checks that both archives
 * agree, then CopyFileFast moves the stored bytes without unpacking them. If either returns false,
 * InternalCopyFileSlow reads the content through the stream and writes it again under the caller's
 * flags. Both loops share the piece size of ChunkFor and hand a failed read or write to FailCopy,
 * which closes and removes the partial target.
 */
#include "Quorvane/Vakra/ZFileCopy.h"

#include "StreamRow.h"

#include "Quorvane/Sys/Memory.h"
#include "Archive.h"
#include "ArchiveRegistry.h"
#include "Attributes.h"
#include "Quorvane/Vakra/EntryFlags.h"
#include "FileLookup.h"
#include "IOStream.h"
#include "RangeCopy.h"
#include "Quorvane/Vakra/ZFileErrors.h"
#include "Quorvane/Vakra/ZFileFiles.h"
#include "Quorvane/Vakra/ZFileSettings.h"
#include "Quorvane/Vakra/ZFileStream.h"

using Quorvane::Vakra::Archive;
using System_Vakra::FileHandle;
using System_Vakra::IOStream;
namespace Vakra = Quorvane::Vakra;

namespace {

constexpr uint32_t kCopyChunk = 128 * 1024;
// Rules out the raw transfer in CanCopyFileFast; the slow path passes the bit on to
// ZFileCreateFile unchanged.
constexpr uint32_t kCopyNoPatch = 0x100000;

// One copy buffer from the core allocator.
class CopyBuffer {
 public:
  // At least one byte is requested, because an empty file gives a chunk size of 0.
  explicit CopyBuffer(uint32_t size)
      : bytes_(static_cast<uint8_t*>(Quorvane::Memory::Allocate(size > 0 ? size : 1, 0, "ZFile", __LINE__, ""))) {}
  ~CopyBuffer() { Quorvane::Memory::Free(bytes_); }
  // The buffer has one owner; a copy would free the same block twice.
  CopyBuffer(const CopyBuffer&) = delete;
  CopyBuffer& operator=(const CopyBuffer&) = delete;
  uint8_t* Data() const { return bytes_; }

 private:
  uint8_t* bytes_;
};

// A null handle gives a null stream, so callers need to test only one pointer.
IOStream* StreamOf(FileHandle* handle) { return handle != nullptr ? handle->Stream() : nullptr; }

// A failed copy: its message, its code, and nothing of the new file left behind.
bool FailCopy(const char* function, const char* line, uint32_t code, FileHandle* created, Archive* destination,
              const char* name, uint32_t removeFlags) {
  // The handle is closed before the entry is removed by name. It must not be used or closed again
  // by the caller. The result is false in every case, so callers can return or assign it directly.
  Vakra::ReportToStderr("%s", line);
  Vakra::ReportZFileError(function, code);
  ZFileCloseFile(created);
  ZFileRemoveFile(destination, name, removeFlags);
  return false;
}

// A size of 300000 is moved as 131072, 131072 and 37856 bytes. The narrowing cast is reached only
// for values below the chunk size, so it loses nothing.
uint32_t ChunkFor(uint64_t size) { return size < kCopyChunk ? static_cast<uint32_t>(size) : kCopyChunk; }

}  // namespace

namespace System_Vakra {

bool CanCopyFileFast(FileHandle* source, Archive* destination, uint32_t createFlags, uint32_t startLow,
                     uint32_t startHigh) {
  // The raw transfer takes the stored entry as a whole and cannot begin part of the way into the
  // content, so a nonzero start offset goes to the slow path.
  if ((createFlags & kCopyNoPatch) != 0 || startLow != 0 || startHigh != 0) return false;
  IOStream* stream = StreamOf(source);
  if (stream == nullptr || stream->archive == nullptr) return false;
  Archive* from = Vakra::GetArchivePtr(stream->archive, true);
  Archive* to = Vakra::GetArchivePtr(destination, true);
  Vakra::FileEntry row{};
  // The order matters: the null tests guard the member accesses, and LoadStreamRow must fill the
  // row before its flags are read. Sector sizes must match because the stored bytes are not
  // divided anew for the destination. Enciphered entries are left to the slow path.
  const bool alike = from != nullptr && to != nullptr && !from->container.Empty() && !to->container.Empty() &&
                     from->sectorSize == to->sectorSize && LoadStreamRow(stream, from, &row) &&
                     !Vakra::IsEnciphered(row.flags);
  // Both references are dropped whatever the outcome, and either pointer may be null here.
  Vakra::ReleaseArchiveIfAny(from);
  Vakra::ReleaseArchiveIfAny(to);
  return alike;
}

bool CopyFileFast(FileHandle* source, Archive* destination, const char* name, uint32_t createFlags) {
  static constexpr const char* kFunction = "System_Vakra::CopyFileFast";
  IOStream* stream = StreamOf(source);
  Archive* owner = stream != nullptr ? Vakra::GetArchivePtr(stream->archive, true) : nullptr;
  if (owner == nullptr) {
    Vakra::ReportToStderr("System_Vakra::CopyFileFast: sourceFile->GetOwnerArchive() returned NULL\n");
    Vakra::ReportZFileError("InternalCopyFileFast", ZFILE_ERROR_NOT_ARCHIVE);
    return false;
  }
  // The stored bytes and attributes come from the source's table row, not from the stream's
  // copy of it: a patch entry that was read has its view moved past the patch header.
  Vakra::FileEntry row{};
  // The row starts zeroed, so reading it after a failed load is defined, but the size and offset
  // below mean something only once haveRow has been checked.
  const bool haveRow = LoadStreamRow(stream, owner, &row) && row.dataPosition >= 0;
  const uint64_t storedSize = row.storedSize;
  const uint64_t dataOffset = static_cast<uint64_t>(row.dataPosition);
  // ZFileCreateFile takes a 32-bit size, so a larger stored size is refused before anything is
  // created.
  if (!haveRow || storedSize > UINT32_MAX) {
    Vakra::ReleaseArchive(owner);
    Vakra::ReportToStderr("System_Vakra::CopyFileFast: sourceFile->GetFileCompressedSize() failed\n");
    Vakra::ReportZFileError(kFunction, ZFILE_ERROR_INVALID_HANDLE);
    return false;
  }
  // The source's container stays open for the whole copy.
  const FileHandle container = owner->container;
  // Checksums are turned off on the destination during the transfer. From here on there is no
  // early return, so the saved flags are put back after success and failure alike.
  uint32_t savedFlags = 0;
  if (!ZFileGetChecksumFlags(destination, &savedFlags) || !ZFileSetChecksumFlags(destination, 0)) {
    Vakra::ReleaseArchive(owner);
    Vakra::ReportToStderr("System_Vakra::CopyFileFast: ZFileSetChecksumFlags() failed\n");
    Vakra::ReportZFileError(kFunction, ZFILE_ERROR_NOT_ARCHIVE);
    return false;
  }
  bool ok = false;
  FileHandle* created = nullptr;
  // The stored bytes go in as they are: the new entry is raw until the source's row replaces it.
  const uint32_t rawFlags = createFlags & ~uint32_t{Vakra::kEntryCompressed | Vakra::kEntrySingleUnit};
  // The entry is created with the stored size, not the unpacked one: 100000 bytes of content
  // stored as 40000 make an entry of 40000.
  if (!ZFileCreateFile(destination, name, static_cast<uint32_t>(storedSize), rawFlags, &created)) {
    Vakra::ReportToStderr("System_Vakra::CopyFileFast: ZFileCreateFile() failed\n");
    Vakra::ReportZFileError(kFunction, ZFILE_ERROR_CANNOT_CREATE_COPY_FILE);
  } else {
    if (IOStream* copy = StreamOf(created); copy != nullptr && copy->archive != nullptr) CopyRowAttributes(copy, row);
    CopyBuffer buffer(ChunkFor(storedSize));
    const RangeEndpoint from{&container, nullptr};
    ok = true;
    // An empty entry skips the loop and still counts as a success.
    for (uint64_t position = 0; ok && position < storedSize;) {
      const uint32_t piece = ChunkFor(storedSize - position);
      // Position counts from the start of the stored data; adding dataOffset turns it into a
      // position in the source's container.
      if (!ReadRangeExact(from, buffer.Data(), dataOffset + position, piece)) {
        ok = FailCopy(kFunction, "System_Vakra::CopyFileFast: Read() failed\n", ZFILE_ERROR_COPY_READ_FAILED, created,
                      destination, name, 0);
        // FailCopy has already closed the handle; clearing it keeps the close after the loop from
        // running a second time.
        created = nullptr;
      } else if (!ZFileWriteFile(created, buffer.Data(), piece)) {
        ok = FailCopy(kFunction, "System_Vakra::CopyFileFast: Write() failed\n", ZFILE_ERROR_COPY_WRITE_FAILED,
                      created, destination, name, 0);
        created = nullptr;
      }
      position += piece;
    }
    if (created != nullptr) ZFileCloseFile(created);
  }
  ZFileSetChecksumFlags(destination, savedFlags);
  Vakra::ReleaseArchive(owner);
  return ok;
}

}  // namespace System_Vakra

bool InternalCopyFileSlow(FileHandle* source, Archive* destination, const char* name, uint32_t createFlags,
                          bool copyFileTime, uint32_t startLow, uint32_t startHigh) {
  static constexpr const char* kFunction = "InternalCopyFileSlow";
  const uint64_t size = IOStream::GetSize(source);
  // UINT64_MAX is the failure result of GetSize, so it is tested before the limit on large files.
  if (size == UINT64_MAX) return false;
  if (size > UINT32_MAX) {
    Vakra::ReportToStderr("InternalCopyFileSlow: source file is too large\n");
    Vakra::ReportZFileError(kFunction, ZFILE_ERROR_FILE_INVALID);
    return false;
  }
  FileHandle* created = nullptr;
  if (!ZFileCreateFile(destination, name, static_cast<uint32_t>(size), createFlags, &created)) {
    Vakra::ReportToStderr("InternalCopyFileSlow: ZFileCreateFile() failed\n");
    Vakra::ReportZFileError(kFunction, ZFILE_ERROR_CANNOT_CREATE_COPY_FILE);
    return false;
  }
  IOStream* stream = StreamOf(source);
  // A failure to set the time is only reported and the copy goes on. ZFileCopyFile passes false
  // for copyFileTime, so this step is skipped on that route.
  if (copyFileTime && stream != nullptr &&
      !ZFileSetFileTime(created, static_cast<uint32_t>(stream->entry.fileTime),
                        static_cast<uint32_t>(stream->entry.fileTime >> 32))) {
    Vakra::ReportToStderr("InternalCopyFileSlow: ZFileSetFileTime() failed\n");
  }
  // A plain file on disk is removed as one.
  const uint32_t removeFlags = (createFlags & Vakra::kCreateOnDisk) ? Vakra::kLookupDiskPath | Vakra::kLookupDiskOnly : 0;
  const uint64_t start = (static_cast<uint64_t>(startHigh) << 32) | startLow;
  CopyBuffer buffer(ChunkFor(size));
  for (uint64_t position = start; position < size;) {
    const uint32_t piece = ChunkFor(size - position);
    uint32_t read = 0;
    // The piece never reaches past the size, so a short read is treated as an error and not as the
    // end of the file.
    if (!IOStream::ReadAt(source, buffer.Data(), position, piece, &read) || read != piece) {
      return FailCopy(kFunction, "InternalCopyFileSlow: Read() failed\n", ZFILE_ERROR_COPY_READ_FAILED, created,
                      destination, name, removeFlags);
    }
    if (!ZFileWriteFile(created, buffer.Data(), piece)) {
      return FailCopy(kFunction, "InternalCopyFileSlow: Write() failed\n", ZFILE_ERROR_COPY_WRITE_FAILED, created,
                      destination, name, removeFlags);
    }
    position += piece;
  }
  ZFileCloseFile(created);
  return true;
}

bool ZFileCopyFile(FileHandle* source, Archive* destination, const char* name, uint32_t createFlags, uint32_t startLow,
                   uint32_t startHigh) {
  // A failed raw transfer is not final: what it created has been removed again, so the slow path
  // can create the same name afresh. Files on disk have no archive row to take over and go
  // straight to the slow path.
  if ((createFlags & Vakra::kCreateOnDisk) == 0 &&
      System_Vakra::CanCopyFileFast(source, destination, createFlags, startLow, startHigh) &&
      System_Vakra::CopyFileFast(source, destination, name, createFlags)) {
    return true;
  }
  return InternalCopyFileSlow(source, destination, name, createFlags, false, startLow, startHigh);
}
