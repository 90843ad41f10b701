// Creating archives, and the first change of an opened one.
#include <atomic>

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
#include "Quorvane/Vakra/IOStream.h"
#include "Listfile.h"
#include "SpecialEntries.h"
#include "Quorvane/Vakra/StreamOpeners.h"
#include "UserDataBlock.h"
#include "WriteCacheBackup.h"
#include "WriteCacheBackupPath.h"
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

bool BeginArchiveChanges(Archive* archive) {
  Thread::ScopedLock lock(archive->mutex);
  if ((archive->openFlags & ArchiveOpenFlag::kWritable) == 0) return false;
  if (archive->container.Empty() || archive->writeHook != nullptr) return true;
  LoadTables(archive);
  // Tables that could not be read would be written back empty: such an archive is left alone.
  if (TablesDamaged(archive)) return false;
  if (!WriteWriteCacheBackup(archive)) return false;
  NotifyArchiveWriteStep("backup written");
  ComputeDataEnd(archive, HeaderSizeForVersion(archive->header.formatVersion));
  AcquireListfile(archive);
  // Rewritten when the changes are written; their space is reused when it lies at the end.
  for (const char* special : {kFileInfoEntry, kSignatureEntry, kNamesEntry}) RemoveByName(archive, special, -1);
  // Until the changes are written the container holds no archive at its base.
  const uint8_t zero[4] = {};
  if (!System_Vakra::IOStream::WriteAt(&archive->container, zero, archive->archiveBase, sizeof zero)) {
    ReleaseListfile(archive);
    return false;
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
  // A backup beside the path belongs to the archive this one replaces: restoring it later
  // would destroy the new archive.
  Vakra::DeleteWriteCacheBackup(path);
  System_Vakra::FileHandle* container = nullptr;
  if (!System_Vakra::OpenArchiveContainer(path, Vakra::kCreatedContainerMode, 0, 0, &container)) {
    ZFileCloseFile(container);
    Vakra::ReportZFileError("ZFileCreateArchive", ZFILE_ERROR_INVALID_PARAMETERS, path);
    return false;
  }
  const bool created = System_Vakra::CreateArchiveOnStream(container, path, priority, userDataSize, out, params);
  ZFileCloseFile(container);
  if (!created) {
    Vakra::ReportZFileError("ZFileCreateArchive", ZFILE_ERROR_INVALID_PARAMETERS, path);
    Quorvane::File::Delete(path);
    Vakra::DeleteWriteCacheBackup(path);
  }
  return created;
}

namespace System_Vakra {

bool CreateArchiveOnStream(FileHandle* stream, const char* name, int32_t priority, uint32_t userDataSize,
                           Archive** out, const ArchiveCreateParams* params) {
  using namespace Quorvane::Vakra;
  *out = nullptr;
  Archive* archive = NewArchive(priority, ArchiveOpenFlag::kWritable);
  AddArchiveRef(archive);
  RegisterArchive(archive);
  Quorvane::String::Copy(archive->name, name != nullptr ? name : "", sizeof archive->name);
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

}  // namespace System_Vakra
