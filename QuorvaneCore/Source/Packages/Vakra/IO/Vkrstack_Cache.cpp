// The align unit's four cached lines: one zero-filled block of line memory, slots in most
// recently used order, loading lines from below and writing dirty ones back.
#include <algorithm>
#include <cstring>

#include "AlignCache.h"
#include "IOStream.h"
#include "Quorvane/Sys/Memory.h"

namespace System_Vakra {

namespace {

constexpr const char* kCacheTag = "Vkrstack_Cache";

// Only the offset and the dirty mark are reset. The data pointer stays, so the slot can take
// another line in the same memory.
void EmptySlot(IOCacheSlot& slot) {
  slot.lineOffset = kEmptySlot;
  slot.dirty = 0;
}

void AllocateLineMemory(AlignCacheState* state) {
  // The extra alignment - 1 bytes leave room to move the start up to an aligned address. With an
  // alignment of 4096, a block at 0x5010 is used from 0x6000.
  const size_t bytes = kCacheSlotCount * size_t{state->lineSize} + state->memoryAlignment - 1;
  state->rawMemory = Quorvane::Memory::Allocate(bytes, Quorvane::Memory::kZeroFill, kCacheTag, __LINE__, "");
  const auto raw = reinterpret_cast<uintptr_t>(state->rawMemory);
  const uintptr_t aligned = (raw + state->memoryAlignment - 1) / state->memoryAlignment * state->memoryAlignment;
  state->alignedMemory = reinterpret_cast<uint8_t*>(aligned);
  for (size_t i = 0; i < kCacheSlotCount; ++i) {
    EmptySlot(state->slots[i]);
    state->slots[i].data = state->alignedMemory + i * state->lineSize;
  }
}

// Moves slot i to the front; the slots before it move back by one.
void MoveToFront(AlignCacheState* state, size_t i) {
  // With i = 2, slots A B C D become C A B D. Only the records move, each with its data pointer,
  // so line bytes are not copied and pointers handed out by GetLine still match their lines.
  std::rotate(state->slots.begin(), state->slots.begin() + static_cast<std::ptrdiff_t>(i),
              state->slots.begin() + static_cast<std::ptrdiff_t>(i) + 1);
}

bool WriteBackSlot(AlignCacheState* state, const LowerUnits& write, IOCacheSlot& slot) {
  if (slot.dirty == 0 || slot.lineOffset == kEmptySlot) return true;
  // Nothing past the logical size is written, so the data below never grows beyond it.
  const uint64_t bytes =
      slot.lineOffset < state->size ? std::min<uint64_t>(state->lineSize, state->size - slot.lineOffset) : 0;
  // With a size of 0x180000, the line at 0x100000 writes 0x80000 bytes. A failed write leaves the
  // slot dirty, so its bytes are kept for another attempt.
  if (bytes != 0 && !write.Write(slot.data, slot.lineOffset, static_cast<uint32_t>(bytes))) return false;
  state->lowerSize = std::max(state->lowerSize, slot.lineOffset + bytes);
  slot.dirty = 0;
  return true;
}

// Fills a slot with line o: zeros where the units below hold nothing.
bool FillSlot(AlignCacheState* state, const LowerUnits& read, IOCacheSlot& slot, uint64_t offset) {
  const uint32_t line = state->lineSize;
  uint32_t wanted = 0;
  // Only what lies below lowerSize is requested. A line entirely past it causes no read and
  // becomes all zeros.
  if (offset < state->lowerSize) wanted = static_cast<uint32_t>(std::min<uint64_t>(line, state->lowerSize - offset));
  uint32_t got = 0;
  if (wanted != 0 && !read.Read(slot.data, offset, wanted, &got)) return false;
  // The slot may still hold bytes of the line it had before, so everything after the bytes read
  // must be cleared.
  std::memset(slot.data + got, 0, line - got);
  return true;
}

}  // namespace

// ---- requests below

const IOUnit* LowerUnits::BelowHandler(const IOStream* stream, IOOperation operation, IOUnitHandler handler,
                                       const IOUnit* fallback) {
  // Walks down from the top to the record whose handler for this operation matches and returns the
  // one under it. Starting there keeps a unit's own request from coming back to itself. A match on
  // the last record gives null.
  const size_t slot = OperationSlot(operation);
  for (const IOUnit* record = stream->stack; record != nullptr; record = record->below) {
    if (record->handlers[slot] == handler) return record->below;
  }
  return fallback;
}

bool LowerUnits::Send(IORequest* request) const {
  request->stream = stream_;
  return Dispatch(below_, request);
}

// On success got holds the bytes delivered, capped at count so that callers can use it as an index
// into their buffer. On failure it is not set.
bool LowerUnits::Read(void* buffer, uint64_t offset, uint32_t count, uint32_t* got) const {
  IORequest request;
  request.operation = IOOperation::ReadAt;
  request.buffer = buffer;
  request.offset = static_cast<int64_t>(offset);
  request.count = count;
  if (!Send(&request)) return false;
  *got = std::min(request.count, count);
  return true;
}

bool LowerUnits::Write(const void* buffer, uint64_t offset, uint32_t count) const {
  IORequest request;
  request.operation = IOOperation::WriteAt;
  request.buffer = const_cast<void*>(buffer);
  request.offset = static_cast<int64_t>(offset);
  request.count = count;
  return Send(&request);
}

// ---- the state

AlignCacheState* NewAlignCacheState(uint64_t size) {
  // The zero fill matters: a null rawMemory means no line memory yet, and it is allocated only
  // when GetLine first needs a line. Streams read purely in direct runs never pay for it.
  auto* state = static_cast<AlignCacheState*>(
      Quorvane::Memory::Allocate(sizeof(AlignCacheState), Quorvane::Memory::kZeroFill, kCacheTag, __LINE__, ""));
  state->base = 0;
  state->size = size;
  // At open everything is still below, so both sizes are equal. They drift apart once cached
  // writes extend the data.
  state->lowerSize = size;
  state->lineSize = kCacheLineSize;
  state->memoryAlignment = kCacheMemoryAlignment;
  for (IOCacheSlot& slot : state->slots) EmptySlot(slot);
  return state;
}

// Writes nothing back; AlignClose calls WriteBackAll before it.
void FreeAlignCacheState(AlignCacheState* state) {
  if (state == nullptr) return;
  DropLineMemory(state);
  Quorvane::Memory::Free(state);
}

void DropLineMemory(AlignCacheState* state) {
  Quorvane::Memory::Free(state->rawMemory);
  state->rawMemory = nullptr;
  state->alignedMemory = nullptr;
  for (IOCacheSlot& slot : state->slots) {
    EmptySlot(slot);
    // The pointers would otherwise refer to freed memory. AllocateLineMemory sets them again on
    // the next GetLine.
    slot.data = nullptr;
  }
}

// ---- lines

uint8_t* GetLine(AlignCacheState* state, const LowerUnits& read, const LowerUnits& write, uint64_t offset,
                 bool dirty) {
  // The offset must be a line start, because slots are matched by exact offset. The returned
  // pointer holds that line until a later call reuses the slot or the line memory is dropped.
  if (state->rawMemory == nullptr) AllocateLineMemory(state);
  for (size_t i = 0; i < kCacheSlotCount; ++i) {
    if (state->slots[i].lineOffset == offset) {
      MoveToFront(state, i);
      // Or-ing keeps an earlier dirty mark when the line is now fetched only for reading; plain
      // assignment would lose those unwritten bytes.
      state->slots[0].dirty |= dirty ? 1 : 0;
      return state->slots[0].data;
    }
  }
  // The last slot was used longest ago, or is empty, so it is the one to reuse.
  IOCacheSlot& last = state->slots[kCacheSlotCount - 1];
  // If its old bytes cannot be written, the call fails and the slot keeps its line.
  if (!WriteBackSlot(state, write, last)) return nullptr;
  // Emptied before loading, so a failed read cannot leave the slot claiming a line whose bytes are
  // half replaced.
  EmptySlot(last);
  if (!FillSlot(state, read, last, offset)) return nullptr;
  last.lineOffset = offset;
  MoveToFront(state, kCacheSlotCount - 1);
  // After the move the reference named last refers to a different slot, so the loaded line is
  // addressed as slot 0.
  state->slots[0].dirty = dirty ? 1 : 0;
  return state->slots[0].data;
}

bool WriteBackAll(AlignCacheState* state, const LowerUnits& write) {
  if (state->rawMemory == nullptr) return true;
  // Ascending offsets make the data below grow from front to back. The slots stay in offset order
  // until later GetLine calls move lines forward again.
  std::sort(state->slots.begin(), state->slots.end(),
            [](const IOCacheSlot& a, const IOCacheSlot& b) { return a.lineOffset < b.lineOffset; });
  bool ok = true;
  // The write-back stands before the && so the remaining slots are still tried after one fails.
  for (IOCacheSlot& slot : state->slots) ok = WriteBackSlot(state, write, slot) && ok;
  return ok;
}

bool WriteBackRange(AlignCacheState* state, const LowerUnits& write, uint64_t begin, uint64_t end) {
  if (state->rawMemory == nullptr) return true;
  for (IOCacheSlot& slot : state->slots) {
    // Both ranges exclude their end: with 1 MiB lines, the line at 0x100000 is skipped for a range
    // beginning at 0x200000, but not for one beginning at 0x1FFFFF.
    if (slot.lineOffset == kEmptySlot || slot.lineOffset >= end || slot.lineOffset + state->lineSize <= begin) continue;
    if (!WriteBackSlot(state, write, slot)) return false;
  }
  return true;
}

// Discards unwritten bytes as well, so the caller must be replacing the lines whole. A line counts
// when its start is in the range, which fits a range made of whole lines.
void ForgetLines(AlignCacheState* state, uint64_t begin, uint64_t end) {
  for (IOCacheSlot& slot : state->slots) {
    if (slot.lineOffset != kEmptySlot && slot.lineOffset >= begin && slot.lineOffset < end) EmptySlot(slot);
  }
}

void TrimLines(AlignCacheState* state, uint64_t newSize) {
  // Growing needs no work here, as the part past lowerSize already reads as zeros.
  if (newSize >= state->size) return;
  if (state->rawMemory != nullptr) {
    const uint64_t line = state->lineSize;
    // The line that holds the last byte that stays; with nothing left, every line goes.
    const uint64_t boundary =
        newSize == 0 ? 0 : state->base + (newSize - 1 - state->base) / line * line;
    // With base 0 and 1 MiB lines, a new size of 0x180000 gives boundary 0x100000 and keeps
    // 0x80000 bytes of that line. A size of 0x200000 gives the same boundary and keeps the line
    // whole, which is why the boundary is taken from newSize - 1.
    for (IOCacheSlot& slot : state->slots) {
      if (slot.lineOffset == kEmptySlot) continue;
      if (newSize == 0 || slot.lineOffset > boundary) {
        EmptySlot(slot);
      } else if (slot.lineOffset == boundary) {
        const uint64_t keep = newSize - boundary;
        // The cut bytes are cleared so that they do not reappear if the stream grows again.
        std::memset(slot.data + keep, 0, static_cast<size_t>(line - keep));
      }
    }
    // Emptied slots go to the back, keeping the order of the others.
    std::stable_partition(state->slots.begin(), state->slots.end(),
                          [](const IOCacheSlot& slot) { return slot.lineOffset != kEmptySlot; });
  }
  // The same holds for data below: past this point reads give zeros instead of the old bytes.
  state->lowerSize = std::min(state->lowerSize, newSize);
}

}  // namespace System_Vakra
