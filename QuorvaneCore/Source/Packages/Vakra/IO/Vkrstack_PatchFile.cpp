// The patch-file unit: an entry stored as a binary patch reads as its base file with the chain of
// patches applied, and a patch entry being written gets its 28-byte header in front of the patch
// data. Below this unit the entry's content is the patch data.
#include <atomic>
#include <cstring>
#include <memory>

#include "StreamRow.h"
#include "VkrstackUnits.h"
#include "Quorvane/Patch/Patch.h"
#include "Quorvane/Sys/ByteOrder.h"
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
#include "NewZerofill.h"
#include "Quorvane/Vakra/PatchFile.h"
#include "Quorvane/Vakra/StreamOpenFlags.h"

namespace System_Vakra {

struct PatchFileState : UnitState {
  static constexpr uint32_t kUnitBit = UnitBit::kPatchFile;
  uint32_t patchSize = 0;   // of the patch data (header field at offset 8)
  uint64_t targetSize = 0;  // of the patched file (the row's file size at open)
  bool written = false;     // a write through the unit succeeded
  uint8_t* result = nullptr;  // the patched file, once built for partial reads
  uint32_t resultSize = 0;
  IOStream* stream = nullptr;
  FileHandle* base = nullptr;  // the opened base file
  int64_t headerOffset = -1;   // where the patch header starts
  uint32_t sizeBefore = 0;
  uint32_t sizeAfter = 0;
  uint8_t md5Before[Quorvane::Hash::kMD5DigestSize] = {};
  uint8_t md5After[Quorvane::Hash::kMD5DigestSize] = {};

  // Where ReadAt reaches this unit in the stream's stack: reads of the patch data pass on from
  // there, whichever operation is running.
  const IOUnit* readRecord = nullptr;
  bool raw = false;       // the archive serves patch data as it is
  bool sectored = false;  // written through a sector writer, which grows at the data end
  bool placed = false;    // this unit gave the entry its place
  uint64_t allocated = 0;  // the place taken at the data end for an entry stored as it is
};

namespace {

using Quorvane::Vakra::Archive;
using Quorvane::Vakra::kPatchHeaderFlags;
using Quorvane::Vakra::kPatchHeaderSize;
namespace Hash = Quorvane::Hash;

std::atomic<Quorvane::Vakra::PatchApplyFunction> gApply{&Quorvane::Vakra::ApplyPatchData};
std::atomic<Quorvane::Vakra::PatchedFileHook> gHook{nullptr};

struct FreeBlock {
  void operator()(uint8_t* bytes) const { Quorvane::Memory::Free(bytes); }
};
using Block = std::unique_ptr<uint8_t[], FreeBlock>;

Block NewBlock(uint64_t size) {
  return Block(static_cast<uint8_t*>(
      Quorvane::Memory::Allocate(size != 0 ? size : 1, 0, "Vkrstack_PatchFile", __LINE__, "patched file")));
}

bool PatchReadAt(const IOUnit* self, IORequest* request);
bool PatchClose(const IOUnit* self, IORequest* request);

// The record of a stack through which an operation reaches the given handler.
const IOUnit* FindRecord(const IOUnit* top, IOOperation operation, IOUnitHandler handler) {
  const size_t slot = OperationSlot(operation);
  for (const IOUnit* record = top; record != nullptr; record = record->below) {
    if (record->handlers[slot] == handler) return record;
  }
  return nullptr;
}

// count bytes of the patch data at offset, read through the units below this one.
bool ReadPatchData(const PatchFileState* state, void* buffer, uint64_t offset, uint32_t count) {
  if (state->readRecord == nullptr) return false;
  auto* out = static_cast<uint8_t*>(buffer);
  for (uint32_t done = 0; done < count;) {
    IORequest read;
    read.operation = IOOperation::ReadAt;
    read.stream = state->stream;
    read.buffer = out + done;
    read.offset = static_cast<int64_t>(offset + done);
    read.count = count - done;
    if (!PassOn(state->readRecord, &read) || read.count == 0 || read.count > count - done) return false;
    done += read.count;
  }
  return true;
}

// The patch data as the patch library's chunk scan reads it: only the bytes it asks for.
class PatchDataStream final : public Quorvane::Patch::IStream {
 public:
  explicit PatchDataStream(const PatchFileState* state) : state_(state) {}
  bool Read(uint32_t offset, void* destination, uint32_t count) override {
    return ReadPatchData(state_, destination, offset, count);
  }

 private:
  const PatchFileState* state_;
};

bool ReadChunks(std::unique_ptr<Quorvane::Patch::PatchSource> source, PatchFileState* state) {
  Quorvane::Patch::PatchChunkInfo chunks{};
  Quorvane::STL::String reason;
  if (!Quorvane::Patch::ReadPatchChunks(source.get(), &chunks, &reason)) return false;
  state->sizeBefore = chunks.sourceSize;
  state->sizeAfter = chunks.targetSize;
  std::memcpy(state->md5Before, chunks.sourceMD5, sizeof state->md5Before);
  std::memcpy(state->md5After, chunks.targetMD5, sizeof state->md5After);
  // A patch that claims to change nothing cannot be told from its own base.
  return std::memcmp(state->md5Before, state->md5After, sizeof state->md5Before) != 0;
}

PatchFileState* NewState(IOStream* stream, uint32_t openFlags) {
  auto* state = Quorvane::Vakra::NewZerofill<PatchFileState>();
  state->stream = stream;
  state->targetSize = stream->entry.fileSize;
  state->headerOffset = stream->entry.dataPosition;
  state->sectored = (stream->entry.flags & Quorvane::Vakra::kEntryCompressionMask) != 0 &&
                    (openFlags & OpenFlag::kUnsectored) == 0;
  AttachUnitState(stream, state);
  return state;
}

void FreeState(IOStream* stream) {
  PatchFileState* state = DetachUnitState<PatchFileState>(stream);
  if (state == nullptr) return;
  Quorvane::Memory::Free(state->result);
  DeleteFileHandle(state->base);
  Quorvane::Vakra::DeleteZerofill(state);
}

// An open that failed after the patch header was seen: what is open below is closed, and the
// stream moves to the stack where every request fails.
bool FailPatchOpen(IOStream* stream) {
  IORequest close;
  close.operation = IOOperation::Close;
  close.stream = stream;
  if (const IOUnit* record = FindRecord(stream->stack, IOOperation::Close, &PatchClose)) PatchClose(record, &close);
  FreeState(stream);
  SetStreamStack(stream, 0);
  return false;
}

// The detection path: the header was read from the entry's first stored bytes.
bool OpenWithHeader(const IOUnit* self, IORequest* request) {
  IOStream* stream = request->stream;
  Quorvane::Vakra::FileEntry& entry = stream->entry;
  const auto* arguments = UnitArgumentsOf<PatchFileOpenArguments>(request);
  const uint8_t* header = arguments->header;
  if (arguments->headerSize < kPatchHeaderSize || Quorvane::Bytes::LoadLE32(header) != kPatchHeaderSize ||
      Quorvane::Bytes::LoadLE32(header + 4) != kPatchHeaderFlags || entry.storedSize < kPatchHeaderSize ||
      entry.dataPosition < 0 || entry.dataPosition > INT64_MAX - kPatchHeaderSize) {
    return FailPatchOpen(stream);
  }
  PatchFileState* state = NewState(stream, request->openFlags);
  state->patchSize = Quorvane::Bytes::LoadLE32(header + 8);
  // Patch data stored as it is must be there in full; sectors are checked by their handler.
  if (state->patchSize == 0 || (!state->sectored && state->patchSize > entry.storedSize - kPatchHeaderSize)) {
    return FailPatchOpen(stream);
  }

  // From here on the units below see the patch data as the entry's content.
  entry.dataPosition += kPatchHeaderSize;
  entry.storedSize -= kPatchHeaderSize;
  entry.fileSize = state->patchSize;
  if (stream->handler != nullptr) stream->handler->SyncBase();

  // The stream was allocated with an inline offset table for the target's sectors; when the
  // patch data has more, the handler keeps its table on the heap. Both counts are rounded up.
  const uint32_t sectorSize = stream->archive != nullptr ? stream->archive->sectorSize : 0;
  const uint64_t target = state->targetSize;
  if (target < (1ull << 32) && target < state->patchSize && sectorSize != 0 && state->patchSize >= sectorSize &&
      Quorvane::Vakra::SectorCount(target, sectorSize) < Quorvane::Vakra::SectorCount(state->patchSize, sectorSize)) {
    request->openFlags |= OpenFlag::kHeapSectorTable;
  }
  if (!PassOn(self, request)) return FailPatchOpen(stream);
  state->readRecord = FindRecord(stream->stack, IOOperation::ReadAt, &PatchReadAt);

  Archive* archive = stream->archive;
  state->raw = archive != nullptr && (archive->openFlags & OpenFlag::kDetectPatchNow) != 0;
  if (state->raw) return true;

  PatchDataStream data(state);
  if (!ReadChunks(std::unique_ptr<Quorvane::Patch::PatchSource>(
                      Quorvane::Patch::PatchSource::FromStream(&data, state->patchSize)),
                  state) ||
      state->sizeAfter != state->targetSize) {
    return FailPatchOpen(stream);
  }
  Archive* lookup = stream->baseArchive != nullptr ? stream->baseArchive : archive;
  // The base: the same name with the MD5 the patch expects, in an archive below the one the
  // patch was found through; itself possibly a patch, which then opens as one.
  if (lookup == nullptr || stream->services == nullptr ||
      stream->services->openPatchBase(lookup, stream->name, state->md5Before, &state->base) == 0 ||
      !RunPatchDetection(state->base->Stream())) {
    return FailPatchOpen(stream);
  }
  return true;
}

bool PatchOpen(const IOUnit* self, IORequest* request) {
  if (UnitArgumentsOf<PatchFileOpenArguments>(request) != nullptr) return OpenWithHeader(self, request);
  // A patch entry about to be written: its header and place come with the first write.
  if (!PassOn(self, request)) return false;
  PatchFileState* state = NewState(request->stream, request->openFlags);
  state->readRecord = FindRecord(request->stream->stack, IOOperation::ReadAt, &PatchReadAt);
  return true;
}

// ---- reading

// The patch state of a base that is itself an opened patch entry, else null.
PatchFileState* ChainedState(const FileHandle* base) {
  IOStream* stream = base != nullptr ? base->Stream() : nullptr;
  if (stream == nullptr || stream->stack == nullptr || (stream->stack->unitBits & UnitBit::kPatchFile) == 0) {
    return nullptr;
  }
  PatchFileState* state = UnitStateOf<PatchFileState>(stream);
  return state != nullptr && !state->raw && state->base != nullptr ? state : nullptr;
}

// The deepest base, read whole; its size must be the one the patch was made from.
bool ReadWholeBase(const PatchFileState* state, Block* bytes) {
  const uint64_t size = IOStream::GetSize(state->base);
  if (size != state->sizeBefore) return false;
  *bytes = NewBlock(size);
  for (uint64_t done = 0; done < size;) {
    uint32_t read = 0;
    if (!IOStream::ReadAt(state->base, bytes->get() + done, done, static_cast<uint32_t>(size - done), &read) ||
        read == 0) {
      return false;
    }
    done += read;
  }
  return true;
}

// One patch of the chain: its whole patch data applied to the base into target (its target
// size); the result must be the file the patch was made to produce.
bool ApplyOne(const PatchFileState* state, const uint8_t* base, uint32_t baseSize, uint32_t baseCRC32,
              uint8_t* target) {
  if (baseSize != state->sizeBefore) return false;
  Block patch = NewBlock(state->patchSize);
  if (!ReadPatchData(state, patch.get(), 0, state->patchSize)) return false;
  const auto targetSize = static_cast<uint32_t>(state->targetSize);
  const Quorvane::Vakra::PatchApplyFunction apply = gApply.load(std::memory_order_acquire);
  if (!apply(patch.get(), state->patchSize, target, targetSize, base, baseSize, baseCRC32)) return false;
  uint8_t digest[Hash::kMD5DigestSize];
  Hash::MD5(digest, target, targetSize);
  return std::memcmp(digest, state->md5After, sizeof digest) == 0;
}

// The patched file into target (targetSize bytes): the deepest patch first, each result the
// base of the next; only the last is applied straight into target.
bool ApplyChain(PatchFileState* state, uint8_t* target) {
  Quorvane::STL::Vector<PatchFileState*> chain;
  chain.push_back(state);
  while (PatchFileState* next = ChainedState(chain.back()->base)) {
    // A patch entry's recorded CRC32 is that of its patch data, not of the file it reads as.
    next->stream->entry.crc32 = 0;
    chain.push_back(next);
  }
  Block base;
  if (!ReadWholeBase(chain.back(), &base)) return false;
  uint32_t baseSize = chain.back()->sizeBefore;
  uint32_t baseCRC32 = chain.back()->base->Stream()->entry.crc32;
  for (size_t i = chain.size(); i-- > 0;) {
    PatchFileState* link = chain[i];
    Block result = i == 0 ? Block() : NewBlock(link->targetSize);
    if (!ApplyOne(link, base.get(), baseSize, baseCRC32, i == 0 ? target : result.get())) return false;
    base = std::move(result);
    baseSize = static_cast<uint32_t>(link->targetSize);
    baseCRC32 = 0;
  }
  if (const Quorvane::Vakra::PatchedFileHook hook = gHook.load(std::memory_order_acquire)) {
    FileHandle handle(state->stream);
    hook(target, state->targetSize, &handle);
  }
  return true;
}

bool PatchReadAt(const IOUnit* self, IORequest* request) {
  IOStream* stream = request->stream;
  PatchFileState* state = UnitStateOf<PatchFileState>(stream);
  if (state == nullptr) return false;
  if (state->raw) return PassOn(self, request);
  // Like an entry's: a read may end at the end of the file and is cut there.
  if (request->offset < 0 || static_cast<uint64_t>(request->offset) > state->targetSize) return false;
  const auto offset = static_cast<uint64_t>(request->offset);
  const uint64_t rest = state->targetSize - offset;
  const uint32_t count = rest < request->count ? static_cast<uint32_t>(rest) : request->count;
  auto* buffer = static_cast<uint8_t*>(request->buffer);
  if (state->result == nullptr && count != 0) {
    if (offset == 0 && count == state->targetSize) {
      if (!ApplyChain(state, buffer)) return false;
      request->count = count;
      stream->position = count;
      return true;
    }
    Block result = NewBlock(state->targetSize);
    if (!ApplyChain(state, result.get())) return false;
    state->result = result.release();
    state->resultSize = static_cast<uint32_t>(state->targetSize);
  }
  if (count != 0) std::memcpy(buffer, state->result + offset, count);
  request->count = count;
  stream->position = offset + count;
  return true;
}

bool PatchGetSize(const IOUnit*, IORequest* request) {
  const PatchFileState* state = UnitStateOf<PatchFileState>(request->stream);
  if (state == nullptr) return false;
  request->size = state->raw ? state->patchSize : state->targetSize;
  return true;
}

// ---- writing

// The chunks at the start of the caller's first bytes give the sizes and MD5s of the patch.
bool ReadWrittenChunks(const void* bytes, uint32_t count, PatchFileState* state) {
  if (bytes == nullptr || count == 0) return false;
  return ReadChunks(std::unique_ptr<Quorvane::Patch::PatchSource>(Quorvane::Patch::PatchSource::FromMemory(bytes, count)),
                    state);
}

// Room for the header and the patch data at the archive's data end. A sector writer grows its
// entry there, the header in front of it; an entry stored as it is takes its declared size.
bool PlaceEntry(IOStream* stream, PatchFileState* state, uint32_t count) {
  Archive* archive = stream->archive;
  if (archive == nullptr) return false;
  uint64_t position = 0;
  const uint64_t length = (stream->entry.fileSize > count ? stream->entry.fileSize : count) + kPatchHeaderSize;
  if (state->sectored) {
    if (!Quorvane::Vakra::BeginGrowingEntry(archive, stream, &position, kPatchHeaderSize)) return false;
  } else {
    if (!Quorvane::Vakra::AllocateAtEnd(archive, length, false, &position)) return false;
    state->allocated = length;
  }
  if (position > static_cast<uint64_t>(INT64_MAX - kPatchHeaderSize)) {
    if (state->sectored) {
      Quorvane::Vakra::CommitStreamedFile(archive, stream, 0, 0);
    } else {
      Quorvane::Vakra::TrimLastAllocation(archive, position, length, 0, false);
    }
    return false;
  }
  state->placed = true;
  state->headerOffset = static_cast<int64_t>(position);
  stream->entry.dataPosition = state->headerOffset + kPatchHeaderSize;
  if (stream->handler != nullptr) stream->handler->SyncBase();
  return true;
}

bool PatchWriteAt(const IOUnit* self, IORequest* request) {
  IOStream* stream = request->stream;
  PatchFileState* state = UnitStateOf<PatchFileState>(stream);
  if (state == nullptr) return false;
  if (!state->written) {
    // Patch data that does not start with its chunks never reaches the archive.
    if (!ReadWrittenChunks(request->buffer, request->count, state)) return false;
    if (state->headerOffset < 0) {
      if (!PlaceEntry(stream, state, request->count)) return false;
    } else if (!state->placed) {
      // A place this unit did not make has no room for the header.
      return false;
    }
  }
  const bool written = PassOn(self, request);
  if (written) state->written = true;
  return written;
}

// After the lower units finished a written patch entry: the header goes in front of the patch
// data, the row describes the patched file, and the data end covers both.
bool FinishWrittenEntry(IOStream* stream, PatchFileState* state, Archive* archive, bool finished) {
  Quorvane::Vakra::FileEntry& entry = stream->entry;
  bool ok = finished && state->written && !archive->container.Empty() && state->headerOffset >= 0 &&
            entry.fileSize <= UINT32_MAX && entry.storedSize <= UINT64_MAX - kPatchHeaderSize;
  if (ok) {
    uint8_t header[kPatchHeaderSize];
    Quorvane::Bytes::StoreLE32(header, kPatchHeaderSize);
    Quorvane::Bytes::StoreLE32(header + 4, kPatchHeaderFlags);
    Quorvane::Bytes::StoreLE32(header + 8, static_cast<uint32_t>(entry.fileSize));
    std::memcpy(header + 12, entry.md5, sizeof entry.md5);
    ok = IOStream::WriteAt(&archive->container, header, static_cast<uint64_t>(state->headerOffset), sizeof header);
  }
  const uint64_t used = state->written ? entry.storedSize + kPatchHeaderSize : 0;
  if (state->placed) {
    // Space first: storing the row takes the archive's lock, which a thread waiting for the
    // data end may hold. A sector writer normally ended its growth already.
    if (state->sectored) {
      Quorvane::Vakra::CommitStreamedFile(archive, stream, entry.storedSize, entry.fileSize);
    } else {
      Quorvane::Vakra::TrimLastAllocation(archive, static_cast<uint64_t>(state->headerOffset), state->allocated,
                                          used, false);
    }
  }
  if (!ok) return !state->written;
  entry.dataPosition = state->headerOffset;
  entry.fileSize = state->sizeAfter;
  std::memcpy(entry.md5, state->md5After, sizeof entry.md5);
  // The checksum unit summed the patch data, not the file the entry reads as.
  entry.crc32 = 0;
  entry.storedSize += kPatchHeaderSize;
  entry.patchMark = 1;
  StoreStreamRow(stream, archive);
  return true;
}

bool PatchClose(const IOUnit* self, IORequest* request) {
  IOStream* stream = request->stream;
  PatchFileState* state = UnitStateOf<PatchFileState>(stream);
  // The entry unit below gives back the stream's archive reference; the header and row still
  // need the archive.
  Archive* archive = stream->archive;
  if (archive != nullptr) archive->references.fetch_add(1, std::memory_order_relaxed);
  bool ok = PassOn(self, request);
  if (state != nullptr && archive != nullptr && (state->written || state->placed)) {
    ok = FinishWrittenEntry(stream, state, archive, ok) && ok;
  }
  FreeState(stream);
  if (archive != nullptr) Quorvane::Vakra::ReleaseArchive(archive);
  return ok;
}

}  // namespace

const IOUnit kPatchFileUnit = MakeUnit(UnitBit::kPatchFile, {.open = PatchOpen,
                                                             .close = PatchClose,
                                                             .readAt = PatchReadAt,
                                                             .writeAt = PatchWriteAt,
                                                             .getSize = PatchGetSize});

}  // namespace System_Vakra

namespace Quorvane::Vakra {

bool ApplyPatchData(const uint8_t* patch, uint32_t patchSize, uint8_t* target, uint32_t targetSize,
                    const uint8_t* base, uint32_t baseSize, uint32_t) {
  std::unique_ptr<Patch::Patch> object(Patch::CreatePatchFromMemory(patch, patchSize));
  return object != nullptr && object->Apply(base, baseSize, target, targetSize);
}

PatchApplyFunction SetPatchApplyFunction(PatchApplyFunction apply) {
  return System_Vakra::gApply.exchange(apply != nullptr ? apply : &ApplyPatchData, std::memory_order_acq_rel);
}

PatchedFileHook SetPatchedFileHook(PatchedFileHook hook) {
  return System_Vakra::gHook.exchange(hook, std::memory_order_acq_rel);
}

}  // namespace Quorvane::Vakra
