// Streams: allocation, references and the requests that start at the top of a stream's stack.
#include <cstring>
#include <memory>
#include <new>

#include "Quorvane/Sys/Memory.h"
#include "Archive.h"
#include "ArchiveLayout.h"
#include "ArchiveSpace.h"
#include "Quorvane/Vakra/EntryFlags.h"
#include "IORequest.h"
#include "IOStream.h"
#include "IOUnit.h"
#include "Quorvane/Vakra/StreamOpenFlags.h"
#include "Quorvane/Vakra/StreamOpeners.h"

namespace System_Vakra {

namespace {

// Each area behind a stream starts on a multiple of this, so an object of any ordinary type can be
// built in place there.
constexpr uint32_t kAreaAlignment = alignof(std::max_align_t);
// An offset table larger than this is not given room in the allocation; the handler loads it
// on the heap after checking it against the stored size.
constexpr uint64_t kMaxInlineSectorTable = 64 * 1024;

// Rounds up to the next multiple and leaves exact multiples alone: with an alignment of 16, 17
// becomes 32 and 32 stays 32.
constexpr uint64_t AlignUp(uint64_t value) { return (value + kAreaAlignment - 1) / kAreaAlignment * kAreaAlignment; }

// The size may exceed sizeof(IOStream): the extra bytes behind the object are the entry areas, and
// they start out as zeros. Pair it with FreeStream, since the memory does not come from plain new.
IOStream* PlaceStream(size_t size) {
  void* block = Quorvane::Memory::Allocate(size, Quorvane::Memory::kZeroFill, "Vkrstack", __LINE__, "");
  return new (block) IOStream();
}

// Room for the sector offset table: sectors + 2 entries for a sectored entry, none otherwise.
uint64_t InlineSectorTableSize(const Quorvane::Vakra::FileEntry& row, uint32_t sectorSize, uint32_t openFlags) {
  const bool sectored = (row.flags & Quorvane::Vakra::kEntryCompressionMask) != 0 &&
                        (openFlags & OpenFlag::kUnsectored) == 0;
  if (!sectored) return 0;
  const uint64_t sectors = (row.flags & Quorvane::Vakra::kEntrySingleUnit) != 0
                               ? 1
                               : Quorvane::Vakra::SectorCount(row.fileSize, sectorSize);
  // Ten sectors need (10 + 2) * 4 = 48 bytes.
  const uint64_t bytes = (sectors + 2) * 4;
  // Twelve bytes is the table of a single sector, (1 + 2) * 4. It stays inline even when the open
  // asks for a heap table.
  if ((openFlags & OpenFlag::kHeapSectorTable) != 0 && bytes > 12) return 0;
  // The limit itself still fits: 16382 sectors give exactly 65536 bytes, and one sector more
  // yields 0.
  if (bytes > kMaxInlineSectorTable) return 0;
  return bytes;
}

// Shared tail of the handle requests. A null handle, an empty one or a stream without a stack
// yields false before anything is sent. Results come back in the caller's request.
bool DispatchOnHandle(const FileHandle* handle, IORequest* request) {
  IOStream* stream = handle != nullptr ? handle->Stream() : nullptr;
  if (stream == nullptr || stream->stack == nullptr) return false;
  request->stream = stream;
  return Dispatch(stream->stack, request);
}

}  // namespace

// ---- handles

FileHandle::FileHandle(IOStream* stream) : stream_(stream) {
  // Relaxed order is enough for counting up, because the caller must already hold the stream
  // alive; the ordering that matters is in Release.
  if (stream_ != nullptr) stream_->references.fetch_add(1, std::memory_order_relaxed);
}

FileHandle::FileHandle(const FileHandle& other) : FileHandle(other.stream_) {}

// The reference changes hands, so the count is not touched and the source is left empty.
FileHandle::FileHandle(FileHandle&& other) noexcept : stream_(other.stream_) { other.stream_ = nullptr; }

FileHandle& FileHandle::operator=(const FileHandle& other) {
  if (this != &other) AssignStream(this, &other);
  return *this;
}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
  // Without this test a self-move would release the stream and then lose the pointer to it.
  if (this != &other) {
    Reset();
    stream_ = other.stream_;
    other.stream_ = nullptr;
  }
  return *this;
}

FileHandle::~FileHandle() { Reset(); }

void FileHandle::Reset() {
  IOStream* stream = stream_;
  // The handle is emptied before the release, so it no longer points at the stream while a last
  // release closes and frees it.
  stream_ = nullptr;
  if (stream != nullptr) IOStream::Release(stream);
}

// The handle is built in memory from the package allocator and therefore has to go back through
// DeleteFileHandle, not delete.
FileHandle* NewFileHandle(IOStream* stream) {
  void* cell = Quorvane::Memory::Allocate(sizeof(FileHandle), 0, "Vkrstack", __LINE__, "");
  return new (cell) FileHandle(stream);
}

void DeleteFileHandle(FileHandle* handle) {
  if (handle == nullptr) return;
  std::destroy_at(handle);
  Quorvane::Memory::Free(handle);
}

void AssignStream(FileHandle* handle, const FileHandle* source) {
  // The new reference is taken before the old one is dropped. If both handles share a stream with
  // a count of 1, it goes to 2 and back instead of reaching 0 and closing. A null source just
  // empties the handle.
  FileHandle taken(source != nullptr ? source->Stream() : nullptr);
  *handle = std::move(taken);
}

// ---- allocation

IOStream* AllocateStream() { return PlaceStream(sizeof(IOStream)); }

// Lays out one block as stream, name, sector table, handler area and error handler area. If the
// stream took 200 bytes with an alignment of 16, the name would start at 208; "a.txt" with its
// terminator ends at 214, so the table starts at 224, and a 12-byte table puts the handler area at
// 240. The name is only given room here; FillEntryFields copies it.
IOStream* AllocateEntryStream(const char* name, Quorvane::Vakra::Archive* archive,
                              const Quorvane::Vakra::FileEntry& row, uint32_t openFlags) {
  if (name == nullptr) name = "";
  const uint32_t sectorSize = archive != nullptr ? archive->sectorSize : 0;
  EntryLayout layout{};
  uint64_t offset = AlignUp(sizeof(IOStream));
  layout.nameOffset = static_cast<uint32_t>(offset);
  offset = AlignUp(offset + std::strlen(name) + 1);
  const uint64_t tableSize = InlineSectorTableSize(row, sectorSize, openFlags);
  layout.sectorTableOffset = static_cast<uint32_t>(offset);
  layout.sectorTableSize = static_cast<uint32_t>(tableSize);
  offset = AlignUp(offset + tableSize);
  layout.handlerOffset = static_cast<uint32_t>(offset);
  layout.handlerSize = kEntryHandlerAreaSize;
  offset = AlignUp(offset + kEntryHandlerAreaSize);
  layout.errorHandlerOffset = static_cast<uint32_t>(offset);
  layout.errorHandlerSize = kEntryErrorHandlerAreaSize;
  // Nothing follows the last area, so its end is not rounded up.
  offset += kEntryErrorHandlerAreaSize;
  layout.totalSize = static_cast<uint32_t>(offset);

  IOStream* stream = PlaceStream(offset);
  stream->layout = layout;
  // Only the pointer is stored; the reference on the archive is taken separately by
  // TakeEntryArchiveReference.
  stream->archive = archive;
  return stream;
}

// Frees without sending a close. Streams whose units are open go through IOStream::Release, which
// closes first.
void FreeStream(IOStream* stream) {
  if (stream == nullptr) return;
  std::destroy_at(stream);
  Quorvane::Memory::Free(stream);
}

void* EntryStreamArea(IOStream* stream, EntryArea area) {
  if (stream == nullptr) return nullptr;
  const EntryLayout& layout = stream->layout;
  // A total size of 0 marks a stream from AllocateStream, which has no areas behind it.
  if (layout.totalSize == 0) return area == EntryArea::Stream ? stream : nullptr;
  auto* base = reinterpret_cast<uint8_t*>(stream);
  switch (area) {
    case EntryArea::Stream: return stream;
    case EntryArea::Name: return base + layout.nameOffset;
    case EntryArea::Handler: return base + layout.handlerOffset;
    // Null tells the caller that no room was reserved and the table has to live elsewhere.
    case EntryArea::SectorTable: return layout.sectorTableSize != 0 ? base + layout.sectorTableOffset : nullptr;
    case EntryArea::ErrorHandler: return base + layout.errorHandlerOffset;
  }
  return nullptr;
}

uint32_t EntryStreamAreaSize(const IOStream* stream, EntryArea area) {
  if (stream == nullptr) return 0;
  const EntryLayout& layout = stream->layout;
  switch (area) {
    case EntryArea::Stream: return layout.totalSize != 0 ? layout.nameOffset : sizeof(IOStream);
    // Measured up to the next area, so it counts the terminator and the alignment padding as well
    // as the name.
    case EntryArea::Name: return layout.sectorTableOffset - layout.nameOffset;
    case EntryArea::Handler: return layout.handlerSize;
    case EntryArea::SectorTable: return layout.sectorTableSize;
    case EntryArea::ErrorHandler: return layout.errorHandlerSize;
  }
  return 0;
}

// ---- references and requests

int32_t IOStream::Release(IOStream* stream) {
  // Release order publishes this thread's changes to the stream, and acquire order lets the thread
  // that reaches 0 see everyone else's before it closes and frees. fetch_sub returns the old
  // count, hence the extra - 1.
  const int32_t left = stream->references.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (left != 0) return left;
  if (stream->stack != nullptr) {
    IORequest request;
    request.operation = IOOperation::Close;
    request.stream = stream;
    // The close goes straight to the stack because no handle is left to send it through. Its
    // result is dropped: the stream is freed even when closing fails.
    Dispatch(stream->stack, &request);
  }
  FreeStream(stream);
  return 0;
}

void IOStream::Reopen(IOStream* stream) {
  if (stream == nullptr || stream->stack == nullptr) return;
  IORequest request;
  request.operation = IOOperation::Reopen;
  request.stream = stream;
  // The units get the stream's own name as the path to open again.
  request.path = stream->name;
  Dispatch(stream->stack, &request);
}

bool IOStream::ReadAt(const FileHandle* handle, void* buffer, uint64_t offset, uint32_t count, uint32_t* read) {
  IORequest request;
  request.operation = IOOperation::ReadAt;
  request.buffer = buffer;
  request.offset = static_cast<int64_t>(offset);
  request.count = count;
  if (!DispatchOnHandle(handle, &request)) return false;
  // The units overwrite count with the bytes they delivered, so a read across the end of the data
  // can succeed with fewer than asked. On failure the caller's value is not touched.
  if (read != nullptr) *read = request.count;
  return true;
}

bool IOStream::WriteAt(const FileHandle* handle, const void* buffer, uint64_t offset, uint32_t count) {
  IORequest request;
  request.operation = IOOperation::WriteAt;
  // Reads and writes share one non-const buffer field in the request.
  request.buffer = const_cast<void*>(buffer);
  request.offset = static_cast<int64_t>(offset);
  request.count = count;
  return DispatchOnHandle(handle, &request);
}

bool IOStream::Flush(const FileHandle* handle) {
  // An empty handle has nothing to flush and counts as success, unlike a read or write, which
  // fails on it.
  if (handle == nullptr || handle->Empty()) return true;
  IORequest request;
  request.operation = IOOperation::Flush;
  return DispatchOnHandle(handle, &request);
}

void IOStream::DropCache(const FileHandle* handle) {
  IORequest request;
  request.operation = IOOperation::DropCache;
  DispatchOnHandle(handle, &request);
}

bool IOStream::SetSize(const FileHandle* handle, uint64_t size) {
  if (handle == nullptr || handle->Empty()) return true;
  IORequest request;
  request.operation = IOOperation::SetSize;
  request.size = size;
  return DispatchOnHandle(handle, &request);
}

uint64_t IOStream::GetSize(const FileHandle* handle) {
  IORequest request;
  request.operation = IOOperation::GetSize;
  // UINT64_MAX stands for failure, so callers must test for it before doing arithmetic with the
  // size.
  return DispatchOnHandle(handle, &request) ? request.size : UINT64_MAX;
}

}  // namespace System_Vakra

namespace Quorvane::Vakra {

void ReleaseStreamArchive(System_Vakra::IOStream* stream) {
  if (stream == nullptr || stream->archive == nullptr) return;
  Archive* archive = stream->archive;
  // Clearing the pointer first makes a second call do nothing, so the references are given back
  // once.
  stream->archive = nullptr;
  // The row goes first, while the stream's reference still holds the archive it belongs to.
  ReleaseEntryRow(archive, stream->rowIndex);
  ReleaseArchive(archive);
}

}  // namespace Quorvane::Vakra
