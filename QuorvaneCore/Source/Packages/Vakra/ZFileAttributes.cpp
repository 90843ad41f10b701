// The attributes entry: reading it into the rows, building it from them, and the file-level
// functions around whole entries (loading, copying attributes, setting the time).
#include "Attributes.h"

#include <cstring>

#include "ArchiveEntries.h"
#include "StreamRow.h"
#include "TableIO.h"
#include "Quorvane/Sys/ByteCursor.h"
#include "Quorvane/Sys/ByteOrder.h"
#include "Quorvane/Sys/Memory.h"
#include "Quorvane/Sys/Mutex.h"
#include "Archive.h"
#include "ArchiveChanges.h"
#include "ArchiveTables.h"
#include "FileRows.h"
#include "FileLookup.h"
#include "IOStream.h"
#include "SpecialEntries.h"
#include "Quorvane/Vakra/ZFileRead.h"
#include "Quorvane/Vakra/ZFileStream.h"

namespace Quorvane::Vakra {

namespace {

using Bytes::LoadLE32;
using Bytes::LoadLE64;
using Bytes::StoreLE32;
using Bytes::StoreLE64;

// Attributes are at most this many bytes per file (plus the header); anything longer is refused
// before it is read.
constexpr uint64_t kMaxAttributeBytesPerFile = 512;

// One bit per element, rounded up to whole bytes: 8 elements take 1 byte, 9 take 2.
constexpr uint64_t PatchBitmapBytes(uint64_t elements) { return (elements + 7) / 8; }

// Bits run from the highest down: index 10 is mask 0x20 in byte 1. An index beyond the bitmap
// counts as unmarked.
bool PatchBit(const uint8_t* bitmap, uint64_t bitmapBytes, uint64_t index) {
  return index / 8 < bitmapBytes && (bitmap[index / 8] & (0x80u >> (index % 8))) != 0;
}

}  // namespace

// Checks the whole layout against the block count before filling the view. The view's pointers
// lead into bytes, so the buffer must outlive it; a block whose flag is clear stays null.
bool ParseAttributes(const uint8_t* bytes, size_t size, uint32_t blockCount, AttributesView& view) {
  const uint64_t n = blockCount;
  if (size < kAttributesHeaderSize || size > kMaxAttributeBytesPerFile * n + kAttributesHeaderSize) return false;
  Bytes::ByteCursor in(bytes, size);
  uint32_t flags = 0;
  in.Skip(4);  // the version
  in.ReadLE32(flags);
  // The sums are 64-bit because n is, so a large block count cannot wrap them.
  uint64_t expected = 0;
  if (flags & AttributeBlock::kCRC32) expected += 4 * n;
  if (flags & AttributeBlock::kFileTime) expected += 8 * n;
  if (flags & AttributeBlock::kMD5) expected += 16 * n;
  uint64_t patchBytes = 0;
  if (flags & AttributeBlock::kPatch) {
    // The writer's bitmap covers the files before the entry itself; a block of 4 bytes per file
    // is accepted too and read as a bitmap from its start.
    patchBytes = size == kAttributesHeaderSize + expected + (n + 6) / 8 ? (n + 6) / 8 : 4 * n;
    // For n = 10 the bitmap form is (10 + 6) / 8 = 2 bytes, enough for the nine files before the
    // entry. It is recognised by an exact match of the total size; otherwise 4 * n = 40 bytes are
    // expected.
    expected += patchBytes;
  }
  const uint64_t body = size - kAttributesHeaderSize;
  if (body < expected) return false;
  // Extra bytes are tolerated when an unknown flag is set, since they may be that flag's data.
  // With known flags alone the length must match exactly.
  if ((flags & ~AttributeBlock::kAll) == 0 && body != expected) return false;
  view = AttributesView{};
  view.flags = flags;
  // The blocks lie in this fixed order, the one BuildAttributes writes; taking them in another
  // order would mix up their contents.
  if (flags & AttributeBlock::kCRC32) view.crc32s = in.Take(4 * n);
  if (flags & AttributeBlock::kFileTime) view.fileTimes = in.Take(8 * n);
  if (flags & AttributeBlock::kMD5) view.md5s = in.Take(16 * n);
  if (flags & AttributeBlock::kPatch) view.patchBits = in.Take(patchBytes);
  return in.Ok();
}

// Builds the entry in two passes: the first finds which attributes occur in at least one row, the
// second writes a block for each of those. False, with out empty, when no row has any.
bool BuildAttributes(const STL::Vector<FileEntry>& rows, STL::Vector<uint8_t>& out) {
  out.clear();
  uint32_t flags = 0;
  for (const FileEntry& row : rows) {
    if (row.crc32 != 0) flags |= AttributeBlock::kCRC32;
    if (row.fileTime != 0) flags |= AttributeBlock::kFileTime;
    if (HasDigest(row.md5)) flags |= AttributeBlock::kMD5;
    if (row.patchMark != 0) flags |= AttributeBlock::kPatch;
  }
  if (flags == 0) return false;
  // One element more than there are rows: the attributes entry's own, always zero.
  const uint64_t elements = rows.size() + 1;
  // Eight rows give nine elements, so 36 bytes of CRCs, but a patch bitmap of 1 byte.
  // ParseAttributes, called with n = 9, expects the same: (9 + 6) / 8 = 1.
  const uint64_t patchBytes = PatchBitmapBytes(rows.size());
  uint64_t size = kAttributesHeaderSize;
  if (flags & AttributeBlock::kCRC32) size += 4 * elements;
  if (flags & AttributeBlock::kFileTime) size += 8 * elements;
  if (flags & AttributeBlock::kMD5) size += 16 * elements;
  if (flags & AttributeBlock::kPatch) size += patchBytes;
  // The zero fill supplies the extra last element of the blocks and the clear bits that the patch
  // loop ORs into.
  out.assign(size, 0);
  uint8_t* cursor = out.data();
  StoreLE32(cursor, kAttributesVersion);
  StoreLE32(cursor + 4, flags);
  cursor += kAttributesHeaderSize;
  if (flags & AttributeBlock::kCRC32) {
    for (size_t i = 0; i < rows.size(); ++i) StoreLE32(cursor + 4 * i, rows[i].crc32);
    // Steps over the unwritten last element too; the next block would otherwise start too early.
    cursor += 4 * elements;
  }
  if (flags & AttributeBlock::kFileTime) {
    for (size_t i = 0; i < rows.size(); ++i) StoreLE64(cursor + 8 * i, rows[i].fileTime);
    cursor += 8 * elements;
  }
  if (flags & AttributeBlock::kMD5) {
    for (size_t i = 0; i < rows.size(); ++i) std::memcpy(cursor + 16 * i, rows[i].md5, 16);
    cursor += 16 * elements;
  }
  if (flags & AttributeBlock::kPatch) {
    for (size_t i = 0; i < rows.size(); ++i) {
      if (rows[i].patchMark != 0) cursor[i / 8] |= static_cast<uint8_t>(0x80u >> (i % 8));
    }
  }
  return true;
}

bool LoadAttributes(Archive* archive) {
  Thread::ScopedLock lock(archive->mutex);
  const uint32_t n = FileRowCount(archive);
  STL::Vector<uint8_t> bytes;
  if (!LoadTableEntry(archive, kFileInfoEntry, kMaxAttributeBytesPerFile * n + kAttributesHeaderSize, bytes)) {
    // An archive without the entry is fine and its rows stay as they are; an entry that exists but
    // could not be loaded is a failure.
    return FindNamedBlock(archive, kFileInfoEntry) < 0;
  }
  AttributesView view;
  if (!ParseAttributes(bytes.data(), bytes.size(), n, view)) return false;
  // Limits the bits used to the writer's bitmap even when the block is the longer 4-byte form. For
  // n = 9 that is one byte, so row 8, the ninth, reads as unmarked.
  const uint64_t patchBytes = (n + 6) / 8;
  // In these loops the null test skips an absent block, so its rows keep their values.
  for (uint32_t i = 0; i < n && view.crc32s != nullptr; ++i) SetFileCRC32(archive, i, LoadLE32(view.crc32s + 4 * uint64_t{i}));
  for (uint32_t i = 0; i < n && view.fileTimes != nullptr; ++i) {
    const uint64_t time = LoadLE64(view.fileTimes + 8 * uint64_t{i});
    SetFileTime(archive, i, static_cast<uint32_t>(time), static_cast<uint32_t>(time >> 32));
  }
  for (uint32_t i = 0; i < n && view.md5s != nullptr; ++i) SetFileMD5(archive, i, view.md5s + 16 * uint64_t{i});
  for (uint32_t i = 0; i < n && view.patchBits != nullptr; ++i) {
    // Marks are set but not cleared here: a zero bit leaves a row's existing mark alone.
    if (PatchBit(view.patchBits, patchBytes, i)) SetPatchMark(archive, i, true);
  }
  for (uint32_t i = 0; i < n; ++i) SetVerifyMark(archive, i, false);
  return true;
}

}  // namespace Quorvane::Vakra

using Quorvane::Vakra::Archive;
using System_Vakra::FileHandle;
using System_Vakra::IOStream;

// Reads a whole file into a new buffer that passes to the caller on success. For a 10-byte file
// and 2 extra bytes it allocates 12, zeroes the last two and reports a size of 10. On failure
// *data is null and size is 0.
bool ZFileLoadFile(Archive* archive, const char* name, uint8_t** data, uint32_t* size, uint32_t extraBytes,
                   uint32_t openFlags) {
  *data = nullptr;
  if (size != nullptr) *size = 0;
  FileHandle* file = nullptr;
  if (ZFileOpenFile(archive, name, openFlags, &file) == 0) return false;
  const uint64_t fileSize = file->Stream()->entry.fileSize;
  uint64_t total = 0;
  // The buffer's size is a 32-bit count, extra bytes included.
  if (__builtin_add_overflow(fileSize, uint64_t{extraBytes}, &total) || total > INT32_MAX) {
    ZFileCloseFile(file);
    return false;
  }
  // At least one byte is requested, so an empty file does not turn into a zero-size allocation.
  auto* buffer = static_cast<uint8_t*>(Quorvane::Memory::Allocate(total > 0 ? total : 1, 0, "ZFile", __LINE__, ""));
  uint64_t done = 0;
  bool ok = true;
  while (ok && done < fileSize) {
    uint32_t read = 0;
    // Short reads are continued from where they stopped. A successful read of no bytes counts as
    // failure, or the loop would never end.
    ok = IOStream::ReadAt(file, buffer + done, done, static_cast<uint32_t>(fileSize - done), &read) && read > 0;
    done += read;
  }
  // Closed before the result is examined, so success and failure share the one close.
  ZFileCloseFile(file);
  if (!ok) {
    Quorvane::Memory::Free(buffer);
    return false;
  }
  std::memset(buffer + fileSize, 0, extraBytes);
  *data = buffer;
  if (size != nullptr) *size = static_cast<uint32_t>(fileSize);
  return true;
}

void ZFileCopyFileAttributes(FileHandle* destination, FileHandle* source) {
  IOStream* to = destination != nullptr ? destination->Stream() : nullptr;
  IOStream* from = source != nullptr ? source->Stream() : nullptr;
  // The destination must belong to an archive because its row is changed; the source just needs a
  // stream, as its entry is merely read. Otherwise the call does nothing.
  if (to == nullptr || from == nullptr || to->archive == nullptr) return;
  System_Vakra::CopyRowAttributes(to, from->entry);
}

bool ZFileSetFileTime(FileHandle* file, uint32_t timeLow, uint32_t timeHigh) {
  IOStream* stream = file != nullptr ? file->Stream() : nullptr;
  if (stream == nullptr || stream->archive == nullptr) return false;
  // A read-only archive keeps the new time in memory only.
  Quorvane::Vakra::BeginArchiveChanges(stream->archive);
  // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
  // The stream's entry must hold the new time before StoreStreamRow is called on it.
  stream->entry.fileTime = (static_cast<uint64_t>(timeHigh) << 32) | timeLow;
  System_Vakra::StoreStreamRow(stream);
  return true;
}
