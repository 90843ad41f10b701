// The block-bitmap unit: writes in whole 1 MiB blocks (a shorter one only at the end of the
// data) and reads every block it wrote back from below, so a write that did not reach the file
// intact fails. Blocks whose read-back did not match stay marked pending. The read-back is
// compared byte for byte, so no per-block checksum is kept: it would cost a pass over every
// written byte and nothing would ever read it.
#include <algorithm>
#include <cstring>

#include "AlignCache.h"
#include "VkrstackUnits.h"
#include "Quorvane/Sys/Containers.h"
#include "Quorvane/Sys/File.h"
#include "Quorvane/Sys/Memory.h"
#include "IOStream.h"
#include "NewZerofill.h"

namespace System_Vakra {

namespace {

constexpr uint32_t kBlockSize = 0x100000;
constexpr uint32_t kBlocksPerGroup = 32;
constexpr uint32_t kScratchAlignment = 4096;

struct BlockGroup {
  uint32_t pending;  // block j's bit is 0x80000000 >> (j mod 32)
};

uint32_t BlockBit(uint64_t block) { return 0x80000000u >> (block % kBlocksPerGroup); }

}  // namespace

struct BlockBitmapState : UnitState {
  static constexpr uint32_t kUnitBit = UnitBit::kBlockBitmap;
  ~BlockBitmapState() { Quorvane::Memory::Free(scratch); }

  Quorvane::STL::Vector<BlockGroup> groups;
  uint64_t base = 0;
  uint32_t blockSize = kBlockSize;
  uint64_t size = 0;  // the tracked size
  // One block for reading back, used from its first 4 KiB-aligned byte as a file opened
  // without the system's cache needs; made by the first write.
  void* scratch = nullptr;
  uint8_t* readBack = nullptr;
};

namespace {

BlockGroup& GroupOf(BlockBitmapState* state, uint64_t block) {
  const uint64_t group = block / kBlocksPerGroup;
  if (group >= state->groups.size()) {
    uint64_t count = state->groups.size() >= 2 ? state->groups.size() : 1;
    while (count <= group) count *= 2;
    state->groups.resize(count, BlockGroup{});
  }
  return state->groups[group];
}

bool BitmapClose(const IOUnit* self, IORequest* request);

// The bitmap unit reads nothing itself: the read-back goes to the units below the align unit,
// which is pushed right above it. Without it, the first read of the stack is the one below.
LowerUnits ReadBelow(IOStream* stream) {
  const IOUnitHandler alignRead = kAlignCacheUnit.handlers[OperationSlot(IOOperation::ReadAt)];
  return LowerUnits(stream, LowerUnits::BelowHandler(stream, IOOperation::ReadAt, alignRead, stream->stack));
}

bool BitmapWriteAt(const IOUnit* self, IORequest* request) {
  IOStream* stream = request->stream;
  BlockBitmapState* state = UnitStateOf<BlockBitmapState>(stream);
  if (state == nullptr) return PassOn(self, request);
  const uint32_t blockSize = state->blockSize;
  if (request->offset < 0 || static_cast<uint64_t>(request->offset) < state->base) return false;
  const uint64_t offset = static_cast<uint64_t>(request->offset);
  if ((offset - state->base) % blockSize != 0) return false;
  const uint32_t count = request->count;
  const uint64_t end = offset + count;
  if (end < state->size && count % blockSize != 0) return false;
  const uint64_t size = std::max(state->size, end);
  if (!PassOn(self, request)) return false;
  state->size = size;

  const LowerUnits lower = ReadBelow(stream);
  if (state->scratch == nullptr) {
    state->scratch = Quorvane::Memory::Allocate(size_t{blockSize} + kScratchAlignment - 1, 0, "Vkrstack_Cache",
                                                __LINE__, "");
    const auto raw = reinterpret_cast<uintptr_t>(state->scratch);
    state->readBack = reinterpret_cast<uint8_t*>((raw + kScratchAlignment - 1) / kScratchAlignment * kScratchAlignment);
  }
  uint8_t* readBack = state->readBack;
  const auto* data = static_cast<const uint8_t*>(request->buffer);
  uint64_t block = (offset - state->base) / blockSize;
  for (uint64_t done = 0; done < count; done += blockSize, ++block) {
    const auto length = static_cast<uint32_t>(std::min<uint64_t>(blockSize, count - done));
    BlockGroup& group = GroupOf(state, block);
    const uint32_t bit = BlockBit(block);
    group.pending |= bit;
    const uint64_t blockStart = offset + done;
    const auto wanted = static_cast<uint32_t>(std::min<uint64_t>(blockSize, state->size - blockStart));
    uint32_t got = 0;
    if (!lower.Read(readBack, blockStart, wanted, &got) || got != length ||
        std::memcmp(readBack, data + done, length) != 0) {
      return false;
    }
    group.pending &= ~bit;
  }
  return true;
}

bool BitmapOpen(const IOUnit* self, IORequest* request) {
  if (!PassOn(self, request)) return false;
  IOStream* stream = request->stream;
  const Quorvane::File::FileInfo* info =
      stream->file != nullptr ? Quorvane::File::QueryOpenFileInfo(stream->file) : nullptr;
  if (info == nullptr || info->size < 0) {
    // The units below are open: close them, or the failed open would leave their file behind.
    IORequest close;
    close.operation = IOOperation::Close;
    LowerUnits(stream, LowerUnits::BelowHandler(stream, IOOperation::Close, BitmapClose, self->below)).Send(&close);
    return false;
  }
  auto* state = Quorvane::Vakra::NewZerofill<BlockBitmapState>();
  state->size = static_cast<uint64_t>(info->size);
  AttachUnitState(stream, state);
  return true;
}

bool BitmapClose(const IOUnit* self, IORequest* request) {
  Quorvane::Vakra::DeleteZerofill(DetachUnitState<BlockBitmapState>(request->stream));
  return PassOn(self, request);
}

bool BitmapFlush(const IOUnit* self, IORequest* request) { return PassOn(self, request); }

bool BitmapGetSize(const IOUnit* self, IORequest* request) {
  const BlockBitmapState* state = UnitStateOf<BlockBitmapState>(request->stream);
  if (state == nullptr) return PassOn(self, request);
  request->size = state->size;
  return true;
}

bool BitmapSetSize(const IOUnit* self, IORequest* request) {
  BlockBitmapState* state = UnitStateOf<BlockBitmapState>(request->stream);
  if (state == nullptr) return PassOn(self, request);
  if (request->size == state->size) return true;
  const uint64_t blocks = (request->size + state->blockSize - 1) / state->blockSize;
  state->groups.resize((blocks + kBlocksPerGroup - 1) / kBlocksPerGroup, BlockGroup{});
  state->size = request->size;
  return PassOn(self, request);
}

}  // namespace

const IOUnit kBlockBitmapUnit = MakeUnit(UnitBit::kBlockBitmap, {.open = BitmapOpen,
                                                                  .close = BitmapClose,
                                                                  .writeAt = BitmapWriteAt,
                                                                  .flush = BitmapFlush,
                                                                  .getSize = BitmapGetSize,
                                                                  .setSize = BitmapSetSize});

}  // namespace System_Vakra
