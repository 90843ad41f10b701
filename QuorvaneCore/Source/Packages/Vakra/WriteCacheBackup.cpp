#include "WriteCacheBackup.h"

#include "Quorvane/Sys/ByteCursor.h"
#include "Quorvane/Sys/ByteOrder.h"
#include "Quorvane/Sys/File.h"
#include "Archive.h"
#include "ArchiveHeader.h"
#include "Quorvane/Vakra/ArchiveOpenFlags.h"
#include "ArchiveTables.h"
#include "IOStream.h"
#include "RangeCopy.h"
#include "WriteCacheBackupPath.h"
#include "WriteSession.h"
#include "Quorvane/Vakra/ZFileErrors.h"

namespace Quorvane::Vakra {

namespace {

// What a backup saves of the container beyond the archive's end (a signature block is 260 bytes).
constexpr uint64_t kMaxBytesAfterArchive = 64 * 1024;

namespace File = Quorvane::File;

// An open file of the file API, closed when the scope ends.
class OpenFile {
 public:
  OpenFile(const char* path, uint32_t flags) { File::Open(path, flags, &file_); }
  ~OpenFile() { Close(); }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;

  File::StreamRecord* Get() const { return file_; }
  bool Close() {
    if (file_ == nullptr) return true;
    const bool closed = File::Close(file_);
    file_ = nullptr;
    return closed;
  }

 private:
  File::StreamRecord* file_ = nullptr;
};

uint32_t SavedHeaderSize(uint16_t version) {
  if (version == 0) return kHeaderSizeV0;
  if (version == 1) return kHeaderSizeV1;
  return kHeaderSizeV3;
}

bool IsSavedHeaderSize(uint32_t size) {
  return size == kHeaderSizeV0 || size == kHeaderSizeV1 || size == kHeaderSizeV2Extended || size == kHeaderSizeV3;
}

int64_t FileSize(File::StreamRecord* file) {
  const File::FileInfo* info = File::QueryOpenFileInfo(file);
  return info != nullptr ? info->size : -1;
}

// The saved header must be a valid header whose archive ends where the saved tail ends, and
// the container must still hold everything before the tail.
bool BackupFitsContainer(const BackupRecord& record, const uint8_t* savedHeader, int64_t containerSize) {
  ArchiveHeader header;
  uint64_t end = 0;
  if (__builtin_add_overflow(record.tailStart, uint64_t{record.tailLength}, &end)) return false;
  if (record.headerPosition % 512 != 0 || record.headerPosition + record.headerSize > record.tailStart) return false;
  if (containerSize < 0 || static_cast<uint64_t>(containerSize) < record.tailStart) return false;
  if (!ParseArchiveHeader(savedHeader, record.headerSize, header)) return false;
  const uint64_t room = end - record.headerPosition;
  if (!ValidateArchiveHeader(header, room)) return false;
  const uint64_t archiveEnd = record.headerPosition + header.archiveSize64;
  return archiveEnd <= end && end - archiveEnd <= kMaxBytesAfterArchive;
}

}  // namespace

void SerializeBackupRecord(const BackupRecord& record, uint8_t out[kBackupRecordSize]) {
  Bytes::StoreLE64(out, record.headerPosition);
  Bytes::StoreLE32(out + 8, record.headerSize);
  Bytes::StoreLE64(out + 12, record.tailStart);
  Bytes::StoreLE32(out + 20, record.tailLength);
}

BackupRecord ParseBackupRecord(const uint8_t bytes[kBackupRecordSize]) {
  Bytes::ByteCursor in(bytes, kBackupRecordSize);
  BackupRecord record;
  in.ReadLE64(record.headerPosition);
  in.ReadLE32(record.headerSize);
  in.ReadLE64(record.tailStart);
  in.ReadLE32(record.tailLength);
  return record;
}

bool WriteWriteCacheBackup(Archive* archive) {
  System_Vakra::IOStream* container = archive->container.Stream();
  if (container == nullptr || container->name == nullptr || container->name[0] == '\0' ||
      archive->writeHook != nullptr || (archive->openFlags & ArchiveOpenFlag::kWritable) == 0) {
    return false;
  }
  BackupRecord record;
  record.headerPosition = archive->archiveBase;
  record.headerSize = SavedHeaderSize(archive->header.formatVersion);
  const uint64_t headerEnd = archive->archiveBase + record.headerSize;
  uint64_t tailStart = GetSpecialFilesStart(archive);
  if (tailStart > archive->archiveEnd) tailStart = archive->archiveEnd;
  if (tailStart < headerEnd) tailStart = headerEnd;
  // Bytes the container holds after the archive (its signature block) go with the tail: a
  // restore cuts the container at the tail's end and must not lose them.
  uint64_t tailEnd = archive->archiveEnd;
  const uint64_t containerSize = System_Vakra::IOStream::GetSize(&archive->container);
  if (containerSize != UINT64_MAX && containerSize > tailEnd && containerSize - tailEnd <= kMaxBytesAfterArchive) {
    tailEnd = containerSize;
  }
  if (tailEnd < tailStart || tailEnd - tailStart > UINT32_MAX) return false;
  record.tailStart = tailStart;
  record.tailLength = static_cast<uint32_t>(tailEnd - tailStart);

  STL::String path;
  GetWriteCacheBackupPath(path, container->name);
  // An existing backup is left by an interrupted write and is restored at the next open: it is
  // never overwritten.
  OpenFile backup(path.c_str(), File::OpenRead | File::OpenWrite | File::OpenCreateNew);
  if (backup.Get() == nullptr) return false;
  System_Vakra::CopyRangeContext copy;
  copy.source.stream = &archive->container;
  copy.destination.file = backup.Get();
  uint8_t recordBytes[kBackupRecordSize];
  SerializeBackupRecord(record, recordBytes);
  // The record goes last and everything is made durable before the container is touched: a
  // backup whose record is complete is a whole one.
  bool ok = System_Vakra::CopyRange(copy, record.headerPosition, kBackupRecordSize, record.headerSize) &&
            System_Vakra::CopyRange(copy, record.tailStart, kBackupRecordSize + uint64_t{record.headerSize},
                                    record.tailLength) &&
            File::Flush(backup.Get()) &&
            System_Vakra::WriteRangeExact(copy.destination, recordBytes, 0, kBackupRecordSize) &&
            File::Flush(backup.Get());
  ok = backup.Close() && ok;
  if (!ok) {
    File::Delete(path.c_str());
    ReportToStderr("*** WriteWriteCacheBackup: writing \"%s\" failed\n", path.c_str());
    return false;
  }
  archive->holdsBackup = true;
  archive->backupContainer = container->name;
  Thread::ScopedLock append(archive->appendMutex);
  archive->protectedDataEnd = record.tailStart;
  return true;
}

bool RecoverWriteCacheBackup(const char* containerPath) {
  STL::String path;
  GetWriteCacheBackupPath(path, containerPath);
  if (File::Exists(path.c_str()) != File::kKindFile) return false;
  // A live writer's backup is its own, in this process or another: only one whose session is
  // gone (its writer died or gave up its changes) is applied or discarded. The open byte keeps
  // other opens and writers out while the container is put back.
  ContainerLocks locks;
  if (!locks.Open(containerPath, true)) locks.Open(containerPath, false);
  const STL::String key = ContainerKey(locks, containerPath);
  uint64_t generation = 0;
  if (SessionLive(locks, key, &generation) || !locks.LockOpen(locks.Writable()) ||
      SessionLive(locks, key, &generation)) {
    return false;
  }
  // Another open may have put it back meanwhile.
  if (File::Exists(path.c_str()) != File::kKindFile) return false;
  OpenFile backup(path.c_str(), File::OpenRead | File::OpenReadShared | File::OpenMustExist);
  if (backup.Get() == nullptr) return false;
  uint8_t recordBytes[kBackupRecordSize];
  const System_Vakra::RangeEndpoint backupEnd{nullptr, backup.Get()};
  const int64_t backupSize = FileSize(backup.Get());
  const BackupRecord record = System_Vakra::ReadRangeExact(backupEnd, recordBytes, 0, kBackupRecordSize)
                                  ? ParseBackupRecord(recordBytes)
                                  : BackupRecord{};
  const bool complete = IsSavedHeaderSize(record.headerSize) &&
                        backupSize == int64_t{kBackupRecordSize} + record.headerSize + record.tailLength;
  if (!complete) {
    // The record is written last, after the saved bytes were made durable, and the container is
    // changed only after that: without a whole record the container still holds the archive.
    backup.Close();
    File::Delete(path.c_str());
    ReportToStderr("*** RecoverWriteCacheBackup: incomplete backup \"%s\" discarded\n", path.c_str());
    return false;
  }
  uint8_t savedHeader[kMaxHeaderSize];
  OpenFile container(containerPath, File::OpenRead | File::OpenWrite | File::OpenMustExist);
  if (container.Get() == nullptr ||
      !System_Vakra::ReadRangeExact(backupEnd, savedHeader, kBackupRecordSize, record.headerSize) ||
      !BackupFitsContainer(record, savedHeader, FileSize(container.Get()))) {
    ReportToStderr("*** RecoverWriteCacheBackup: backup \"%s\" does not fit its archive; not applied\n", path.c_str());
    return false;
  }
  System_Vakra::CopyRangeContext copy;
  copy.source.file = backup.Get();
  copy.destination.file = container.Get();
  const uint64_t end = record.tailStart + record.tailLength;
  bool ok = System_Vakra::CopyRange(copy, kBackupRecordSize + uint64_t{record.headerSize}, record.tailStart,
                                    record.tailLength) &&
            System_Vakra::WriteRangeExact(copy.destination, savedHeader, record.headerPosition, record.headerSize) &&
            File::SetEndOfFile(container.Get(), static_cast<int64_t>(end)) && File::Flush(container.Get());
  ok = container.Close() && ok;
  backup.Close();
  if (!ok) {
    ReportToStderr("*** RecoverWriteCacheBackup: restoring \"%s\" failed\n", containerPath);
    return false;
  }
  File::Delete(path.c_str());
  return true;
}

}  // namespace Quorvane::Vakra
