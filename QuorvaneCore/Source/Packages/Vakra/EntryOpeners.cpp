// The entry stream openers: the stack an entry's flags call for, and what the floors above the
// I/O stack do for the entry's streams (their handlers, the repair of raw chunks, a patch's base).
#include "Quorvane/Vakra/StreamOpeners.h"

#include <new>

#include "Quorvane/Sys/Memory.h"
#include "Archive.h"
#include "EntryHandlers.h"
#include "Quorvane/Vakra/EntryFlags.h"
#include "IOStream.h"
#include "IOUnit.h"
#include "Md5Block.h"
#include "Quorvane/Vakra/StreamOpenFlags.h"
#include "VkrRepairOnDemandErrorHandler.h"
#include "VkrstackUnits.h"
#include "Quorvane/Vakra/ZFileLookup.h"
#include "Quorvane/Vakra/ZFileRead.h"

namespace System_Vakra {

namespace {

using Quorvane::Vakra::Archive;
using Quorvane::Vakra::FileEntry;

Quorvane::Vakra::VkrErrorHandler* NewChunkErrorHandler() {
  void* block = Quorvane::Memory::Allocate(sizeof(Quorvane::Vakra::VkrRepairOnDemandErrorHandler),
                                           Quorvane::Memory::kZeroFill, "EntryOpeners", __LINE__, "");
  return new (block) Quorvane::Vakra::VkrRepairOnDemandErrorHandler();
}

// The base of a patch: the same name with the MD5 the patch expects, in an archive below the one
// the patch was found through.
int32_t OpenPatchBase(Archive* archive, const char* name, const uint8_t* md5, FileHandle** out) {
  return ZFileOpenFileEx(archive, name, md5, Quorvane::Vakra::kLookupBelowArchive, out);
}

const EntryServices kEntryServices = {
    .constructHandlers = &ConstructEntryHandlers,
    .newChunkErrorHandler = &NewChunkErrorHandler,
    .openPatchBase = &OpenPatchBase,
};

constexpr uint32_t kChecksumCRC32 = 1;
constexpr uint32_t kChecksumMD5 = 4;

bool KeepsChecksums(const Archive* archive) {
  return archive != nullptr && (archive->checksumFlags & (kChecksumCRC32 | kChecksumMD5)) != 0;
}

constexpr uint32_t If(bool condition, uint32_t bits) { return condition ? bits : 0; }

// In an archive with a raw chunk size the entry's stored bytes go through the MD5-block unit;
// an entry it cannot be attached to is not opened.
bool WithChunkDigests(Archive* archive, uint32_t flags, FileHandle** out) {
  if (archive == nullptr || archive->header.rawChunkSize == 0) return true;
  if (AttachMd5BlockUnit((*out)->Stream(), archive->header.rawChunkSize, flags)) return true;
  DeleteFileHandle(*out);
  *out = nullptr;
  return false;
}

}  // namespace

bool CreateEntryStream(const char* name, Archive* archive, uint32_t flags, const FileEntry& row, int32_t rowIndex,
                       FileHandle** out) {
  const uint32_t word = UnitBit::kEntry |
                        If(KeepsChecksums(archive) && (flags & OpenFlag::kUnsectored) == 0, UnitBit::kChecksum) |
                        If(flags & OpenFlag::kSerialize, UnitBit::kSerialize) |
                        If(row.flags & Quorvane::Vakra::kEntryPatchFile, UnitBit::kPatchFile);
  if (!OpenEntry(name, archive, row, rowIndex, flags | OpenFlag::kReadWrite, word, &kEntryServices, out)) return false;
  const bool empty = row.fileSize == 0 && row.storedSize == 0;
  return empty || (row.flags & Quorvane::Vakra::kEntryPatchFile) != 0 ||
         WithChunkDigests(archive, flags | OpenFlag::kReadWrite, out);
}

bool OpenEntryStream(const char* name, Archive* archive, const FileEntry& row, int32_t rowIndex, uint32_t flags,
                     FileHandle** out) {
  const uint32_t word = UnitBit::kEntry | If(flags & OpenFlag::kSerialize, UnitBit::kSerialize) |
                        If((flags & OpenFlag::kInPlace) != 0 && KeepsChecksums(archive), UnitBit::kChecksum) |
                        If(row.flags & Quorvane::Vakra::kEntryPatchBits, UnitBit::kPatchDetect);
  if (!OpenEntry(name, archive, row, rowIndex, flags, word, &kEntryServices, out)) return false;
  return (row.flags & Quorvane::Vakra::kEntryPatchBits) != 0 || WithChunkDigests(archive, flags, out);
}

bool OpenCompressorStream(Archive* archive, const FileEntry& row, uint32_t flags, FileHandle** out) {
  const uint32_t word = UnitBit::kEntry | If(KeepsChecksums(archive), UnitBit::kChecksum) |
                        If(flags & OpenFlag::kSerialize, UnitBit::kSerialize) |
                        If(row.flags & Quorvane::Vakra::kEntryPatchFile, UnitBit::kPatchFile);
  if (!OpenEntry("", archive, row, -1, flags, word, &kEntryServices, out)) return false;
  Quorvane::Vakra::ReleaseStreamArchive((*out)->Stream());
  return true;
}

}  // namespace System_Vakra
