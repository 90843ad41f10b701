// The memory unit: a byte buffer in memory, the caller's or the stream's own.
#include <cstring>

#include "VkrstackUnits.h"
#include "IOStream.h"
#include "NewZerofill.h"

namespace System_Vakra {

// Serves a stream's reads, writes and size requests from one MemoryBuffer. Open attaches a state
// that points either at a buffer passed in the request's arguments or at a new one made here, and
// the other handlers reach the buffer through that state until close detaches it. Reads are cut at
// the buffer's end, while writes and size changes may grow it, with the gap zeroed.
struct MemoryUnitState : UnitState {
  static constexpr uint32_t kUnitBit = UnitBit::kMemory;
  MemoryBuffer* buffer;
  bool owned;
};

namespace {

constexpr uint64_t kLimit = 1ull << 32;  // offsets and sizes stay below 4 GiB
constexpr size_t kDefaultSize = 32768;

// Grows or shrinks the buffer; bytes it gains are zero, so nothing uninitialised is ever read.
void ResizeZeroed(MemoryBuffer& buffer, size_t size) {
  // The old size has to be taken before Resize, since it marks where the gained bytes begin. Going
  // from 100 to 150 clears bytes 100 to 149; shrinking clears nothing.
  const size_t old = buffer.Size();
  buffer.Resize(size);
  if (size > old) std::memset(buffer.Data() + old, 0, size - old);
}

bool MemoryOpen(const IOUnit*, IORequest* request) {
  auto* state = Quorvane::Vakra::NewZerofill<MemoryUnitState>();
  if (const auto* arguments = UnitArgumentsOf<MemoryOpenArguments>(request)) {
    state->buffer = arguments->buffer;
  } else {
    state->buffer = Quorvane::Vakra::NewZerofill<MemoryBuffer>();
    ResizeZeroed(*state->buffer, kDefaultSize);
    // Set only for the buffer made here, so that close frees it and leaves a caller's buffer
    // alone.
    state->owned = true;
  }
  AttachUnitState(request->stream, state);
  request->stream->position = 0;
  return true;
}

bool MemoryClose(const IOUnit*, IORequest* request) {
  MemoryUnitState* state = DetachUnitState<MemoryUnitState>(request->stream);
  if (state != nullptr && state->owned) Quorvane::Vakra::DeleteZerofill(state->buffer);
  Quorvane::Vakra::DeleteZerofill(state);
  return true;
}

bool MemoryReadAt(const IOUnit*, IORequest* request) {
  MemoryBuffer& buffer = *UnitStateOf<MemoryUnitState>(request->stream)->buffer;
  if (request->offset < 0) return false;
  const auto offset = static_cast<uint64_t>(request->offset);
  // An offset equal to the size passes and reads zero bytes; one past it fails.
  if (offset >= kLimit || offset > buffer.Size()) return false;
  const uint64_t left = buffer.Size() - offset;
  // The request's count tells the caller how much was read: with 100 bytes, asking for 20 at
  // offset 90 gives 10.
  if (request->count > left) request->count = static_cast<uint32_t>(left);
  if (request->count != 0) std::memcpy(request->buffer, buffer.Data() + offset, request->count);
  return true;
}

bool MemoryWriteAt(const IOUnit*, IORequest* request) {
  MemoryBuffer& buffer = *UnitStateOf<MemoryUnitState>(request->stream)->buffer;
  if (request->offset < 0) return false;
  const uint64_t end = static_cast<uint64_t>(request->offset) + request->count;
  // The sum cannot wrap, as a non-negative signed offset plus a 32-bit count fits in 64 unsigned
  // bits.
  if (end >= kLimit) return false;
  // Writing 10 bytes at offset 100 into a 50-byte buffer grows it to 110, and bytes 50 to 99 read
  // as zero.
  if (buffer.Size() < end) ResizeZeroed(buffer, end);
  if (request->count != 0) std::memcpy(buffer.Data() + request->offset, request->buffer, request->count);
  return true;
}

bool MemoryFlush(const IOUnit*, IORequest*) { return true; }

bool MemoryGetSize(const IOUnit*, IORequest* request) {
  request->size = UnitStateOf<MemoryUnitState>(request->stream)->buffer->Size();
  return true;
}

bool MemorySetSize(const IOUnit*, IORequest* request) {
  if (request->size >= kLimit) return false;
  ResizeZeroed(*UnitStateOf<MemoryUnitState>(request->stream)->buffer, request->size);
  return true;
}

}  // namespace

const IOUnit kMemoryUnit = MakeUnit(UnitBit::kMemory, {.open = MemoryOpen,
                                                       .close = MemoryClose,
                                                       .readAt = MemoryReadAt,
                                                       .writeAt = MemoryWriteAt,
                                                       .flush = MemoryFlush,
                                                       .getSize = MemoryGetSize,
                                                       .setSize = MemorySetSize});

}  // namespace System_Vakra
