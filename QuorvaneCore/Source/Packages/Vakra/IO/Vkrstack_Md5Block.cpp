// The MD5-block unit: an entry's stored bytes in raw chunks, each with its MD5 in a table that
// follows the stored bytes. It sits alone on an inner stream whose plain handler reaches the
// archive's container at the entry's data offset; the entry's own handler writes and reads its
// stored bytes through the inner stream, relative to the entry.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "VkrstackUnits.h"
#include "Quorvane/Sys/Containers.h"
#include "Quorvane/Sys/Hash.h"
#include "Quorvane/Sys/Memory.h"
#include "Archive.h"
#include "ArchiveLayout.h"
#include "ArchiveSpace.h"
#include "Quorvane/Vakra/EntryFlags.h"
#include "IOHandler.h"
#include "IOStackManager.h"
#include "IOStream.h"
#include "Md5Block.h"
#include "NewZerofill.h"
#include "Quorvane/Vakra/StreamOpenFlags.h"
#include "VkrErrorHandler.h"

namespace System_Vakra {

// One per inner stream, among its unit states.
struct Md5BlockState : UnitState {
  static constexpr uint32_t kUnitBit = UnitBit::kMd5Block;
  // chunk MD5s, 16 bytes each; empty until first needed. A building table grows with the
  // writes; a loaded one holds exactly the chunks of the data size.
  Quorvane::STL::Vector<uint8_t> table;
  Quorvane::STL::Vector<uint8_t> head;  // partial chunks at either end of a request
  Quorvane::STL::Vector<uint8_t> tail;
  uint32_t chunkSize;
  uint64_t dataSize;  // the entry's stored size, or its file size while the stored size is 0
  bool building;      // the table is built by this stream's writes, not loaded
  bool loaded;        // a reading table was loaded
  uint64_t dataEnd;   // end of the stored bytes written so far
};

// The open of an inner stream: the entry it serves and the archive's raw chunk size.
struct Md5BlockOpenArguments : UnitArguments {
  static constexpr uint32_t kUnitBit = UnitBit::kMd5Block;
  const IOStream* entry;
  uint32_t chunkSize;
};

namespace {

constexpr uint32_t kDigest = Quorvane::Hash::kMD5DigestSize;
constexpr int kRepairAttempts = 3;
constexpr uint8_t kZeroDigest[kDigest] = {};

template <typename T>
void DeleteOnHeap(T* object) {
  if (object == nullptr) return;
  std::destroy_at(object);
  Quorvane::Memory::Free(object);
}

template <typename T, typename... Args>
T* NewOnHeap(Args&&... args) {
  void* block = Quorvane::Memory::Allocate(sizeof(T), Quorvane::Memory::kZeroFill, "Vkrstack_Md5Block", __LINE__, "");
  return new (block) T(std::forward<Args>(args)...);
}

// Requests on the stored bytes, through the inner stream's plain handler.
class StoredBytes {
 public:
  explicit StoredBytes(IOStream* inner) : inner_(inner) {}

  bool Read(void* buffer, uint64_t offset, uint64_t count) const {
    if (count == 0) return true;
    uint32_t got = static_cast<uint32_t>(count);
    return inner_->handler != nullptr && inner_->readFunction != nullptr &&
           inner_->readFunction(inner_->handler, buffer, offset, &got) && got == count;
  }
  bool Write(const void* buffer, uint64_t offset, uint64_t count) const {
    if (count == 0) return true;
    return inner_->handler != nullptr && inner_->writeFunction != nullptr &&
           inner_->writeFunction(inner_->handler, buffer, offset, static_cast<uint32_t>(count));
  }
  IOStream* Stream() const { return inner_; }

 private:
  IOStream* inner_;
};

class ChunkTable {
 public:
  ChunkTable(Md5BlockState* state, const StoredBytes& bytes) : s_(state), bytes_(bytes) {}

  uint64_t ChunkSize() const { return s_->chunkSize; }
  uint64_t Start(uint64_t chunk) const { return chunk * s_->chunkSize; }

  // Where the table's digests end: what this stream wrote, or the whole data of a loaded one.
  uint64_t KnownEnd() const { return s_->building ? s_->dataEnd : s_->dataSize; }
  // Bytes of the chunk that its digest covers.
  uint64_t DigestLength(uint64_t chunk) const {
    const uint64_t start = Start(chunk);
    const uint64_t known = KnownEnd();
    return known > start ? std::min<uint64_t>(ChunkSize(), known - start) : 0;
  }

  uint8_t* Entry(uint64_t chunk) {
    return chunk < s_->table.size() / kDigest ? s_->table.data() + chunk * kDigest : nullptr;
  }

  // A reading stream loads the table stored behind the data, after checking that it lies
  // within the container: the data size comes from the archive's tables.
  bool Prepare() {
    if (s_->building || s_->loaded) return true;
    const uint64_t bytes = Quorvane::Vakra::ChunkCount(s_->dataSize, s_->chunkSize) * kDigest;
    const IOHandler* handler = bytes_.Stream()->handler;
    if (handler == nullptr || handler->BaseOffset() < 0) return false;
    const uint64_t containerSize = IOStream::GetSize(&handler->Source());
    uint64_t end = 0;
    if (__builtin_add_overflow(static_cast<uint64_t>(handler->BaseOffset()), s_->dataSize, &end) ||
        __builtin_add_overflow(end, bytes, &end) || containerSize == UINT64_MAX || end > containerSize ||
        bytes > UINT32_MAX) {
      return false;
    }
    s_->table.assign(static_cast<size_t>(bytes), 0);
    if (!bytes_.Read(s_->table.data(), s_->dataSize, bytes)) {
      s_->table.clear();
      return false;
    }
    s_->loaded = true;
    return true;
  }

  void Drop() {
    s_->table.clear();
    s_->loaded = false;
  }

  void GrowTo(uint64_t end) {
    const uint64_t entries = Quorvane::Vakra::ChunkCount(end, s_->chunkSize);
    if (entries * kDigest > s_->table.size()) s_->table.resize(static_cast<size_t>(entries * kDigest), 0);
  }

  // A chunk is good when its MD5 matches; a building table knows nothing of chunks it holds no
  // MD5 for. On a mismatch the inner stream's error handler gets three chances to fetch the
  // chunk (or its MD5) again.
  bool Verify(uint64_t chunk, uint8_t* bytes, uint64_t length) {
    if (length == 0) return true;
    uint8_t* stored = Entry(chunk);
    if (stored == nullptr || (s_->building && std::memcmp(stored, kZeroDigest, kDigest) == 0)) {
      return s_->building;
    }
    if (Matches(bytes, length, stored)) return true;
    Quorvane::Vakra::VkrErrorHandler* handler = bytes_.Stream()->errorHandler;
    if (handler == nullptr || chunk > UINT32_MAX) return false;
    for (int attempt = 0; attempt < kRepairAttempts; ++attempt) {
      if (handler->OnBadChunkDigest(bytes_.Stream(), bytes, s_->dataSize, static_cast<uint32_t>(chunk),
                                    s_->chunkSize, static_cast<uint32_t>(length), stored) &&
          Matches(bytes, length, stored)) {
        return true;
      }
    }
    return false;
  }

  void Store(uint64_t chunk, const uint8_t* bytes, uint64_t length) {
    Quorvane::Hash::MD5(Entry(chunk), bytes, static_cast<size_t>(length));
  }

 private:
  static bool Matches(const uint8_t* bytes, uint64_t length, const uint8_t* digest) {
    uint8_t actual[kDigest];
    Quorvane::Hash::MD5(actual, bytes, static_cast<size_t>(length));
    return std::memcmp(actual, digest, kDigest) == 0;
  }

  Md5BlockState* s_;
  StoredBytes bytes_;
};

// Reads count bytes at offset and verifies every chunk they touch on its whole bytes. Chunks
// the request covers entirely are read straight into the caller's buffer in one request; a
// partial chunk at either end is read whole into a chunk buffer.
bool VerifiedRead(Md5BlockState* s, const StoredBytes& bytes, uint8_t* out, uint64_t offset, uint64_t count) {
  if (count == 0) return true;
  ChunkTable table(s, bytes);
  const uint64_t end = offset + count;
  if (!s->building && end > s->dataSize) return false;
  if (!table.Prepare()) return false;
  const uint64_t extent = std::max({s->dataSize, s->building ? s->dataEnd : 0, end});
  const uint64_t chunkSize = table.ChunkSize();
  auto readLength = [&](uint64_t chunk) { return std::min<uint64_t>(chunkSize, extent - table.Start(chunk)); };
  auto covered = [&](uint64_t chunk) {
    return offset <= table.Start(chunk) && table.Start(chunk) + readLength(chunk) <= end;
  };
  auto throughBuffer = [&](uint64_t chunk, Quorvane::STL::Vector<uint8_t>& buffer) {
    const uint64_t start = table.Start(chunk);
    const uint64_t length = readLength(chunk);
    buffer.resize(static_cast<size_t>(length));
    if (!bytes.Read(buffer.data(), start, length)) return false;
    if (!table.Verify(chunk, buffer.data(), table.DigestLength(chunk))) return false;
    const uint64_t from = std::max(offset, start);
    const uint64_t to = std::min(end, start + length);
    std::memcpy(out + (from - offset), buffer.data() + (from - start), static_cast<size_t>(to - from));
    return true;
  };

  const uint64_t first = offset / chunkSize;
  const uint64_t last = (end - 1) / chunkSize;
  uint64_t chunk = first;
  bool ok = true;
  if (!covered(first)) {
    ok = throughBuffer(first, s->head);
    ++chunk;
  }
  uint64_t runEnd = chunk;
  while (ok && runEnd <= last && covered(runEnd)) ++runEnd;
  if (ok && runEnd > chunk) {
    const uint64_t from = table.Start(chunk);
    const uint64_t to = table.Start(runEnd - 1) + readLength(runEnd - 1);
    ok = bytes.Read(out + (from - offset), from, to - from);
    for (uint64_t c = chunk; ok && c < runEnd; ++c) {
      ok = table.Verify(c, out + (table.Start(c) - offset), table.DigestLength(c));
    }
    chunk = runEnd;
  }
  if (ok && chunk <= last) ok = throughBuffer(last, s->tail);
  // The table is suspect now; it is loaded again (or rebuilt from zeros) on next use.
  if (!ok) table.Drop();
  return ok;
}

// Writes count bytes at offset (not beyond the data end) and stores the MD5 of every chunk they
// touch. The existing bytes of a partial chunk are read and verified before anything changes.
bool HashedWriteRange(Md5BlockState* s, const StoredBytes& bytes, const uint8_t* in, uint64_t offset, uint64_t count) {
  if (count == 0) return true;
  ChunkTable table(s, bytes);
  const uint64_t chunkSize = table.ChunkSize();
  const uint64_t end = offset + count;
  const uint64_t newEnd = std::max(s->dataEnd, end);
  table.GrowTo(newEnd);
  auto length = [&](uint64_t chunk) { return std::min<uint64_t>(chunkSize, newEnd - table.Start(chunk)); };
  auto partial = [&](uint64_t chunk) {
    const uint64_t start = table.Start(chunk);
    return std::max(offset, start) != start || std::min(end, start + length(chunk)) != start + length(chunk);
  };
  // The chunk as it will be: its existing bytes (none past the data end), the new ones over them.
  auto merge = [&](uint64_t chunk, Quorvane::STL::Vector<uint8_t>& buffer) {
    const uint64_t start = table.Start(chunk);
    buffer.assign(static_cast<size_t>(length(chunk)), 0);
    const uint64_t existing = s->dataEnd > start ? std::min(chunkSize, s->dataEnd - start) : 0;
    if (!bytes.Read(buffer.data(), start, existing) || !table.Verify(chunk, buffer.data(), existing)) return false;
    const uint64_t from = std::max(offset, start);
    const uint64_t to = std::min(end, start + length(chunk));
    std::memcpy(buffer.data() + (from - start), in + (from - offset), static_cast<size_t>(to - from));
    return true;
  };

  const uint64_t first = offset / chunkSize;
  const uint64_t last = (end - 1) / chunkSize;
  const bool headPartial = partial(first);
  const bool tailPartial = last != first && partial(last);
  if ((headPartial && !merge(first, s->head)) || (tailPartial && !merge(last, s->tail))) return false;
  for (uint64_t chunk = first; chunk <= last; ++chunk) {
    if (chunk == first && headPartial) {
      table.Store(chunk, s->head.data(), length(chunk));
    } else if (chunk == last && tailPartial) {
      table.Store(chunk, s->tail.data(), length(chunk));
    } else {
      table.Store(chunk, in + (table.Start(chunk) - offset), length(chunk));
    }
  }
  if (!bytes.Write(in, offset, count)) return false;
  s->dataEnd = newEnd;
  return true;
}

// A write past the data end first fills the gap with zeros, chunk by chunk, through the same
// hashing: every chunk behind the data then has the MD5 of what it holds, the zeros included.
bool HashedWrite(Md5BlockState* s, const StoredBytes& bytes, const uint8_t* in, uint64_t offset, uint64_t count) {
  if (!s->building) return false;
  if (offset > s->dataEnd) {
    Quorvane::STL::Vector<uint8_t> zeros(static_cast<size_t>(std::min<uint64_t>(s->chunkSize, offset - s->dataEnd)), 0);
    while (s->dataEnd < offset) {
      const uint64_t toBoundary = s->chunkSize - s->dataEnd % s->chunkSize;
      const uint64_t piece = std::min({offset - s->dataEnd, toBoundary, static_cast<uint64_t>(zeros.size())});
      if (!HashedWriteRange(s, bytes, zeros.data(), s->dataEnd, piece)) return false;
    }
  }
  return HashedWriteRange(s, bytes, in, offset, count);
}

// The table behind the stored bytes: one MD5 per chunk written.
bool WriteTable(Md5BlockState* s, const StoredBytes& bytes) {
  if (!s->building || s->table.empty()) return true;
  const uint64_t length = Quorvane::Vakra::ChunkCount(s->dataEnd, s->chunkSize) * kDigest;
  return bytes.Write(s->table.data(), s->dataEnd, std::min<uint64_t>(length, s->table.size()));
}

bool Md5Open(const IOUnit*, IORequest* request) {
  const auto* arguments = UnitArgumentsOf<Md5BlockOpenArguments>(request);
  if (arguments == nullptr) return false;
  const IOStream* entry = arguments->entry;
  const uint32_t chunkSize = arguments->chunkSize;
  if (entry == nullptr || chunkSize == 0 || chunkSize > kMaxRawChunkSize) return false;
  auto* state = Quorvane::Vakra::NewZerofill<Md5BlockState>();
  state->chunkSize = chunkSize;
  state->dataSize = entry->entry.storedSize != 0 ? entry->entry.storedSize : entry->entry.fileSize;
  state->building = (request->openFlags & OpenFlag::kReadWrite) != 0;
  AttachUnitState(request->stream, state);
  return true;
}

bool Md5Close(const IOUnit*, IORequest* request) {
  IOStream* stream = request->stream;
  bool ok = true;
  if (Md5BlockState* state = DetachUnitState<Md5BlockState>(stream)) {
    ok = WriteTable(state, StoredBytes(stream));
    Quorvane::Vakra::DeleteZerofill(state);
  }
  DeleteOnHeap(stream->handler);
  stream->handler = nullptr;
  DeleteOnHeap(stream->errorHandler);
  stream->errorHandler = nullptr;
  return ok;
}

bool Md5ReadAt(const IOUnit*, IORequest* request) {
  IOStream* stream = request->stream;
  Md5BlockState* state = UnitStateOf<Md5BlockState>(stream);
  if (state == nullptr || request->offset < 0) return false;
  const auto offset = static_cast<uint64_t>(request->offset);
  const StoredBytes bytes(stream);
  if ((request->openFlags & kReadUnverified) != 0) return bytes.Read(request->buffer, offset, request->count);
  return VerifiedRead(state, bytes, static_cast<uint8_t*>(request->buffer), offset, request->count);
}

bool Md5WriteAt(const IOUnit*, IORequest* request) {
  IOStream* stream = request->stream;
  Md5BlockState* state = UnitStateOf<Md5BlockState>(stream);
  if (state == nullptr || request->offset < 0) return false;
  return HashedWrite(state, StoredBytes(stream), static_cast<const uint8_t*>(request->buffer),
                     static_cast<uint64_t>(request->offset), request->count);
}

// Gives an entry without a place its place at the archive's data end: a sectored entry grows
// there until it is committed; one stored as it is takes the room of its known size (its stored
// size, or its file size while that is 0) with the chunk MD5s behind it.
bool PlaceEntry(IOStream* entry, uint32_t openFlags) {
  if (entry->entry.dataPosition >= 0) return true;
  Quorvane::Vakra::Archive* archive = entry->archive;
  if (archive == nullptr) return false;
  const bool sectored = (entry->entry.flags & Quorvane::Vakra::kEntryCompressionMask) != 0 &&
                        (openFlags & OpenFlag::kUnsectored) == 0;
  const uint64_t known = entry->entry.storedSize != 0 ? entry->entry.storedSize : entry->entry.fileSize;
  uint64_t position = 0;
  const bool placed = sectored ? Quorvane::Vakra::BeginGrowingEntry(archive, entry, &position)
                               : Quorvane::Vakra::AllocateAtEnd(archive, known, false, &position);
  if (!placed) return false;
  entry->entry.dataPosition = static_cast<int64_t>(position);
  return true;
}

}  // namespace

const IOUnit kMd5BlockUnit = MakeUnit(UnitBit::kMd5Block, {.open = Md5Open,
                                                            .close = Md5Close,
                                                            .readAt = Md5ReadAt,
                                                            .writeAt = Md5WriteAt});

bool AttachMd5BlockUnit(IOStream* entry, uint32_t chunkSize, uint32_t openFlags) {
  if (entry == nullptr || entry->handler == nullptr || entry->services == nullptr) return false;
  // Once is enough: the openers attach it for every entry of an archive with a raw chunk size.
  const IOStream* source = entry->handler->Source().Stream();
  if (source != nullptr && UnitStateOf<Md5BlockState>(source) != nullptr) return true;
  IOStream* inner = AllocateStream();
  SetStreamStack(inner, UnitBit::kMd5Block);
  IORequest open;
  open.operation = IOOperation::Open;
  open.stream = inner;
  open.openFlags = openFlags;
  Md5BlockOpenArguments arguments{};
  arguments.entry = entry;
  arguments.chunkSize = chunkSize;
  AddUnitArguments(&open, &arguments);
  if (!Dispatch(inner->stack, &open)) {
    FreeStream(inner);
    return false;
  }
  // From here the inner stream is open: a handle takes it, and dropping the handle closes it.
  FileHandle innerHandle(inner);
  if (!PlaceEntry(entry, openFlags)) return false;
  inner->handler = NewOnHeap<IOHandler>(inner, entry->handler->Source(), entry->entry.dataPosition);
  inner->errorHandler = entry->services->newChunkErrorHandler();
  entry->handler->SetSource(innerHandle, 0);
  return true;
}

}  // namespace System_Vakra

namespace Quorvane::Vakra {

void ComputeChunkDigests(const void* bytes, uint64_t length, uint32_t chunkSize, uint8_t* out) {
  const auto* in = static_cast<const uint8_t*>(bytes);
  for (uint64_t start = 0; start < length && chunkSize != 0; start += chunkSize, out += Hash::kMD5DigestSize) {
    Hash::MD5(out, in + start, static_cast<size_t>(std::min<uint64_t>(chunkSize, length - start)));
  }
}

}  // namespace Quorvane::Vakra
