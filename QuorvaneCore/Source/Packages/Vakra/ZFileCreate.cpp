// Creating archives, and the first change of an opened one.
#include <atomic>
#include <cstring>

#include "TableIO.h"
#include "Quorvane/Sys/File.h"
#include "Quorvane/Sys/Mutex.h"
#include "Quorvane/Sys/String.h"
#include "Archive.h"
#include "ArchiveChanges.h"
#include "ArchiveHeader.h"
#include "ArchiveLayout.h"
#include "Quorvane/Vakra/ArchiveOpenFlags.h"
#include "ArchiveRegistry.h"
#include "ArchiveSpace.h"
#include "ArchiveTables.h"
#include "IOStream.h"
#include "Listfile.h"
#include "SpecialEntries.h"
#include "Quorvane/Vakra/StreamOpeners.h"
#include "UserDataBlock.h"
#include "WriteCacheBackup.h"
#include "WriteCacheBackupPath.h"
#include "WriteSession.h"
#include "ZComp.h"
#include "Quorvane/Vakra/ZFileErrors.h"
#include "Quorvane/Vakra/ZFileStream.h"

namespace Quorvane::Vakra {

namespace {

namespace File = Quorvane::File;

constexpr uint32_t kDefaultSectorSizeWithoutParams = 4096;
constexpr uint32_t kCreatedHashSlots = 0x10000;
constexpr uint32_t kCreatedContainerMode =
    File::OpenRead | File::OpenReadShared | File::OpenWriteShared | File::OpenCreateAlways;

std::atomic<ArchiveWriteStepHook> gStepHook{nullptr};

// 512 << shift for some shift the header can store.
bool SectorShiftOf(uint32_t sectorSize, uint16_t* shift) {
  for (uint16_t s = 0; s <= kMaxSectorSizeShift; ++s) {
    if (SectorSizeFromShift(s) == sectorSize) {
      *shift = s;
      return true;
    }
  }
  return false;
}

}  // namespace

void SetArchiveWriteStepHook(ArchiveWriteStepHook hook) { gStepHook.store(hook, std::memory_order_release); }

void NotifyArchiveWriteStep(const char* step) {
  ArchiveWriteStepHook hook = gStepHook.load(std::memory_order_acquire);
  if (hook != nullptr) hook(step);
}

bool WriteUserDataHeader(Archive* archive, uint32_t userDataSize) {
  const uint32_t chunk = archive->header.rawChunkSize;
  if (userDataSize > 0 && chunk < kMinChunkSizeForUserData) return false;
  const UserDataBlock block = PlanUserDataBlock(userDataSize, chunk);
  archive->userDataPosition = kUserDataBlockSize;
  archive->userDataSize = block.userDataSize;
  archive->archiveBase = block.headerDistance;
  archive->archiveEnd = archive->archiveBase + HeaderSizeForVersion(archive->header.formatVersion);
  uint8_t bytes[kUserDataBlockSize];
  SerializeUserDataBlock(block, bytes);
  return System_Vakra::IOStream::WriteAt(&archive->container, bytes, 0, sizeof bytes);
}

namespace {

bool RefuseChanges(const Archive* archive, uint32_t code, const char* reason) {
  SetZFileLastError(code);
  if (reason != nullptr) ReportToStderr("*** BeginArchiveChanges: \"%s\" %s; change refused\n", archive->name, reason);
  return false;
}

// Nothing changed on disk since the open: another archive object or process that committed
// changes in between would lose them to tables read before.
bool OpenedStateCurrent(const Archive* archive) {
  if (archive->openedHeaderSize == 0) return true;
  if (archive->session->Key() != archive->openedKey ||
      SessionGeneration(archive->session->Key()) != archive->openedGeneration) {
    return false;
  }
  uint8_t onDisk[kMaxHeaderSize];
  uint32_t read = 0;
  return System_Vakra::IOStream::ReadAt(&archive->container, onDisk, archive->archiveBase, archive->openedHeaderSize,
                                        &read) &&
         read == archive->openedHeaderSize && std::memcmp(onDisk, archive->openedHeader, read) == 0;
}

// The session of the archive's changes; false (last error set) when another writer holds the
// container or committed since the archive was opened.
bool StartSession(Archive* archive) {
  const System_Vakra::IOStream* container = archive->container.Stream();
  // A container without a name takes no backup either, and refuses changes there.
  if (container == nullptr || container->name == nullptr || container->name[0] == '\0') return true;
  archive->session = WriteSession::Begin(container->name);
  if (archive->session == nullptr) return false;
  if (OpenedStateCurrent(archive)) return true;
  WriteSession::End(archive->session, false);
  archive->session = nullptr;
  return RefuseChanges(archive, ZFILE_ERROR_FILE_INVALID, "was changed by another writer since it was opened");
}

}  // namespace

bool BeginArchiveChanges(Archive* archive) {
  Thread::ScopedLock lock(archive->mutex);
  if ((archive->openFlags & ArchiveOpenFlag::kWritable) == 0) return RefuseChanges(archive, ZFILE_ERROR_FILE_INVALID, nullptr);
  if (archive->container.Empty() || archive->writeHook != nullptr) return true;
  // Tables are read under the session: no other writer rewrites them meanwhile.
  if (archive->session == nullptr && !StartSession(archive)) return false;
  LoadTables(archive);
  // Tables that could not be read would be written back empty: such an archive is left alone.
  const char* refusal = TablesDamaged(archive)          ? "has tables that could not be read"
                        : !WriteWriteCacheBackup(archive) ? "could not save its write-cache backup"
                                                          : nullptr;
  if (refusal != nullptr) {
    // Nothing was changed: other writers need not wait for this one.
    WriteSession::End(archive->session, false);
    archive->session = nullptr;
    return RefuseChanges(archive, ZFILE_ERROR_FILE_INVALID, refusal);
  }
  NotifyArchiveWriteStep("backup written");
  ComputeDataEnd(archive, HeaderSizeForVersion(archive->header.formatVersion));
  AcquireListfile(archive);
  // Rewritten when the changes are written; their space is reused when it lies at the end.
  for (const char* special : {kFileInfoEntry, kSignatureEntry, kNamesEntry}) RemoveByName(archive, special, -1);
  // Until the changes are written the container holds no archive at its base.
  const uint8_t zero[4] = {};
  if (!System_Vakra::IOStream::WriteAt(&archive->container, zero, archive->archiveBase, sizeof zero)) {
    ReleaseListfile(archive);
    return RefuseChanges(archive, ZFILE_ERROR_FILE_INVALID, "could not be written");
  }
  NotifyArchiveWriteStep("header invalidated");
  archive->writeHook = &WriteArchiveChanges;
  return true;
}

}  // namespace Quorvane::Vakra

using Quorvane::Vakra::Archive;
using Quorvane::Vakra::ArchiveCreateParams;
namespace Vakra = Quorvane::Vakra;

void ZFileInitCreateParams(ArchiveCreateParams* params) {
  if (params != nullptr) *params = ArchiveCreateParams{};
}

bool ZFileCreateArchive(const char* path, int32_t priority, uint32_t userDataSize, Archive** out,
                        const ArchiveCreateParams* params) {
  *out = nullptr;
  if (path == nullptr || path[0] == '\0') {
    Vakra::ReportZFileError("ZFileCreateArchive", ZFILE_ERROR_INVALID_PARAMETERS, "");
    return false;
  }
  // The session comes first: another writer may be at work on an archive at this path, and
  // neither its backup nor its container may be touched then.
  const bool existed = Quorvane::File::Exists(path) == Quorvane::File::kKindFile;
  Vakra::WriteSession* session = Vakra::WriteSession::Begin(path, true);
  if (session == nullptr) {
    Vakra::ReportZFileError("ZFileCreateArchive", ZFILE_ERROR_SHARING_VIOLATION, path);
    return false;
  }
  // A backup beside the path belongs to the archive this one replaces: restoring it later
  // would destroy the new archive.
  Vakra::DeleteWriteCacheBackup(path);
  System_Vakra::FileHandle* container = nullptr;
  if (!System_Vakra::OpenArchiveContainer(path, Vakra::kCreatedContainerMode, 0, 0, &container)) {
    ZFileCloseFile(container);
    Vakra::WriteSession::End(session, false);
    if (!existed) Quorvane::File::Delete(path);
    Vakra::ReportZFileError("ZFileCreateArchive", ZFILE_ERROR_INVALID_PARAMETERS, path);
    return false;
  }
  const bool created = Vakra::CreateArchiveOnContainer(container, path, priority, userDataSize, out, params, session);
  ZFileCloseFile(container);
  if (!created) {
    Vakra::ReportZFileError("ZFileCreateArchive", ZFILE_ERROR_INVALID_PARAMETERS, path);
    Quorvane::File::Delete(path);
    Vakra::DeleteWriteCacheBackup(path);
  }
  return created;
}

namespace Quorvane::Vakra {

bool CreateArchiveOnContainer(System_Vakra::FileHandle* stream, const char* name, int32_t priority,
                              uint32_t userDataSize, Archive** out, const ArchiveCreateParams* params,
                              WriteSession* session) {
  *out = nullptr;
  Archive* archive = NewArchive(priority, ArchiveOpenFlag::kWritable);
  archive->session = session;
  AddArchiveRef(archive);
  RegisterArchive(archive);
  String::Copy(archive->name, name != nullptr ? name : "", sizeof archive->name);
  if (stream != nullptr) archive->container = *stream;
  if (params != nullptr) {
    archive->createParams = *params;
  } else {
    archive->createParams.sectorSize = kDefaultSectorSizeWithoutParams;
  }
  const ArchiveCreateParams& p = archive->createParams;
  ArchiveHeader& header = archive->header;
  header.formatVersion = (p.newTables != 0 || p.rawChunkSize > 0) ? 3 : 1;
  header.rawChunkSize = p.rawChunkSize;
  header.headerSize = HeaderSizeForVersion(header.formatVersion);
  archive->checksumFlags = 1;
  archive->compressionTypes.push_back(CompressionPair{System_ZComp::kTypeZlib, 0});
  bool ok = stream != nullptr && SectorShiftOf(p.sectorSize, &header.sectorSizeShift);
  archive->sectorSize = p.sectorSize;
  archive->archiveBase = 0;
  archive->archiveEnd = header.headerSize;
  if (ok && userDataSize > 0) ok = WriteUserDataHeader(archive, userDataSize);
  // Empty tables from the start, so the backup finds nothing to save but the header.
  ResetTables(archive, kCreatedHashSlots);
  if (ok) {
    const uint64_t size = archive->archiveEnd - archive->archiveBase;
    header.archiveSize64 = size;
    header.hashTablePosition = size;
    header.blockTablePosition = size;
    header.hiBlockTablePosition = 0;
    // On disk, until the changes are written, an archive without files.
    header.hashTableEntries = 0;
    ok = WriteArchiveHeader(archive) && WriteWriteCacheBackup(archive);
    header.hashTableEntries = kCreatedHashSlots;
  }
  if (!ok) {
    CloseArchiveHandle(archive);
    return false;
  }
  archive->writeHook = &WriteArchiveChanges;
  // The archive itself holds the listfile, complete from the start, until its changes are written.
  archive->listfileComplete = true;
  archive->listfileUsers = 1;
  ComputeDataEnd(archive, header.headerSize);
  *out = archive;
  return true;
}

}  // namespace Quorvane::Vakra

namespace System_Vakra {

bool CreateArchiveOnStream(FileHandle* stream, const char* name, int32_t priority, uint32_t userDataSize,
                           Archive** out, const ArchiveCreateParams* params) {
  *out = nullptr;
  // A stream without a name cannot keep a backup, and its creation fails there.
  const IOStream* container = stream != nullptr ? stream->Stream() : nullptr;
  Vakra::WriteSession* session = nullptr;
  if (container != nullptr && container->name != nullptr && container->name[0] != '\0') {
    session = Vakra::WriteSession::Begin(container->name);
    if (session == nullptr) return false;
  }
  return Vakra::CreateArchiveOnContainer(stream, name, priority, userDataSize, out, params, session);
}

}  // namespace System_Vakra
