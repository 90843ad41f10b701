// The align unit: turns reads and writes at any offset into requests on whole 1 MiB lines.
// Runs of whole lines go straight to the units below in one request; only the partial lines at
// either end of a request pass through the four cached lines.
#include <algorithm>
#include <cstring>

#include "AlignCache.h"
#include "VkrstackUnits.h"
#include "Quorvane/Sys/Debug.h"
#include "IOStream.h"

namespace System_Vakra {

namespace {

// Declared early because LowerOf and AlignOpen compare these addresses with the handlers on the
// stack to find where this unit sits.
bool AlignClose(const IOUnit* self, IORequest* request);
bool AlignGetSize(const IOUnit* self, IORequest* request);
bool AlignReadAt(const IOUnit* self, IORequest* request);
bool AlignWriteAt(const IOUnit* self, IORequest* request);

constexpr int32_t kRangeError = 10;

// Reads go below the align unit's read handler and writes below its write handler, whichever
// request is being served.
struct Lower {
  LowerUnits read;
  LowerUnits write;
};

// Each direction is looked up on its own, since the records below may be reached differently for
// reads and writes. When the handler is not on the stream's stack, the record below self is used.
Lower LowerOf(const IOUnit* self, IORequest* request) {
  IOStream* stream = request->stream;
  return Lower{
      LowerUnits(stream, LowerUnits::BelowHandler(stream, IOOperation::ReadAt, AlignReadAt, self->below)),
      LowerUnits(stream, LowerUnits::BelowHandler(stream, IOOperation::WriteAt, AlignWriteAt, self->below))};
}

// With base 0 and 1 MiB lines, offset 0x180000 gives 0x100000. The offset must not be below base,
// or the unsigned subtraction wraps.
uint64_t LineStart(const AlignCacheState* state, uint64_t offset) {
  return state->base + (offset - state->base) / state->lineSize * state->lineSize;
}

bool RangeError() {
  Quorvane::Debug::SetLastError(kRangeError);
  Quorvane::Debug::PushError(kRangeError, "IOAlignUnit::Read - Range Error", Quorvane::Debug::kFacilityFile);
  return false;
}

// Bytes straight from below into the caller's buffer. Cached lines with unwritten bytes in the
// range go down first, so the read sees them. Past what the units below hold, data is zero.
bool ReadDirect(AlignCacheState* state, const Lower& lower, uint8_t* out, uint64_t offset, uint64_t count) {
  if (!WriteBackRange(state, lower.write, offset, offset + count)) return false;
  uint32_t got = 0;
  if (!lower.read.Read(out, offset, static_cast<uint32_t>(count), &got)) return false;
  if (got < count) {
    // A short read is fine only once it has reached lowerSize. Bytes between there and the logical
    // size exist so far only as a gap, which reads as zeros.
    if (offset + got < state->lowerSize) return false;  // the data below ended early
    std::memset(out + got, 0, static_cast<size_t>(count - got));
  }
  return true;
}

// IOAlignUnit::Read
bool AlignReadAt(const IOUnit* self, IORequest* request) {
  AlignCacheState* state = UnitStateOf<AlignCacheState>(request->stream);
  // Without attached state the unit is transparent and hands the request on unchanged.
  if (state == nullptr) return PassOn(self, request);
  if (request->offset < 0 || static_cast<uint64_t>(request->offset) < state->base) return RangeError();
  const auto start = static_cast<uint64_t>(request->offset);
  // Reading exactly at the end succeeds with 0 bytes; starting beyond it is a range error.
  if (request->count == 0 || start == state->size) {
    request->count = 0;
    return true;
  }
  if (start > state->size) return RangeError();

  const Lower lower = LowerOf(self, request);
  const uint64_t line = state->lineSize;
  // Clamped to the logical size, which also counts bytes that so far exist only in cached lines.
  const uint64_t count = std::min<uint64_t>(request->count, state->size - start);
  auto* out = static_cast<uint8_t*>(request->buffer);
  uint64_t offset = start;
  uint64_t rest = count;

  if ((offset - state->base) % line != 0) {
    const uint64_t lineStart = LineStart(state, offset);
    const uint8_t* data = GetLine(state, lower.read, lower.write, lineStart, false);
    if (data == nullptr) return false;
    // The request may end inside this same line, in which case nothing is left for the steps
    // below.
    const uint64_t n = std::min(line - (offset - lineStart), rest);
    std::memcpy(out, data + (offset - lineStart), n);
    out += n;
    offset += n;
    rest -= n;
  }
  // A request that runs to the end of the data is finished in one direct read, short last line
  // included, so that line need not be loaded into a slot.
  if (rest != 0 && offset + rest == state->size) {
    if (!ReadDirect(state, lower, out, offset, rest)) return false;
    rest = 0;
  }
  if (rest >= line) {
    const uint64_t run = rest / line * line;
    if (!ReadDirect(state, lower, out, offset, run)) return false;
    out += run;
    offset += run;
    rest -= run;
  }
  // The offset is on a line start by now and less than a line remains, so the copy begins at the
  // first byte of the slot.
  if (rest != 0) {
    const uint8_t* data = GetLine(state, lower.read, lower.write, offset, false);
    if (data == nullptr) return false;
    std::memcpy(out, data, rest);
  }
  request->count = static_cast<uint32_t>(count);
  return true;
}

bool AlignWriteAt(const IOUnit* self, IORequest* request) {
  AlignCacheState* state = UnitStateOf<AlignCacheState>(request->stream);
  if (state == nullptr) return PassOn(self, request);
  if (request->offset < 0 || static_cast<uint64_t>(request->offset) < state->base) return false;
  const Lower lower = LowerOf(self, request);
  const uint64_t line = state->lineSize;
  const auto* in = static_cast<const uint8_t*>(request->buffer);
  uint64_t offset = static_cast<uint64_t>(request->offset);
  uint64_t rest = request->count;

  if (rest != 0 && (offset - state->base) % line != 0) {
    const uint64_t lineStart = LineStart(state, offset);
    // The line is loaded before it is changed, because the bytes around the new ones are written
    // back along with them. Asking for it as dirty makes that write-back happen.
    uint8_t* data = GetLine(state, lower.read, lower.write, lineStart, true);
    if (data == nullptr) return false;
    const uint64_t n = std::min(line - (offset - lineStart), rest);
    std::memcpy(data + (offset - lineStart), in, n);
    in += n;
    offset += n;
    rest -= n;
    // Only the logical size grows here. lowerSize follows when WriteBackSlot gets the bytes below.
    state->size = std::max(state->size, offset);
  }
  if (rest >= line) {
    const uint64_t run = rest / line * line;
    // Cached copies of these lines are about to be out of date. A dirty one left in place would
    // later be written over the new data.
    ForgetLines(state, offset, offset + run);
    if (!lower.write.Write(in, offset, static_cast<uint32_t>(run))) return false;
    in += run;
    offset += run;
    rest -= run;
    state->size = std::max(state->size, offset);
    // These bytes are already below, so both sizes move together.
    state->lowerSize = std::max(state->lowerSize, offset);
  }
  if (rest != 0) {
    uint8_t* data = GetLine(state, lower.read, lower.write, offset, true);
    if (data == nullptr) return false;
    std::memcpy(data, in, rest);
    // Raised only after the line was obtained, so a failed load does not lengthen the stream.
    state->size = std::max(state->size, offset + rest);
  }
  return true;
}

bool AlignOpen(const IOUnit* self, IORequest* request) {
  // The units below must be open before they can be asked for their size.
  if (!PassOn(self, request)) return false;
  IOStream* stream = request->stream;
  IORequest size;
  size.operation = IOOperation::GetSize;
  // The request starts below this unit's own handler, as the cached size it would answer with does
  // not exist yet.
  const LowerUnits sizer(stream, LowerUnits::BelowHandler(stream, IOOperation::GetSize, AlignGetSize, self->below));
  if (!sizer.Send(&size) || size.size == UINT64_MAX) {
    // The units below are open: close them, or the failed open would leave their file behind.
    IORequest close;
    close.operation = IOOperation::Close;
    LowerUnits(stream, LowerUnits::BelowHandler(stream, IOOperation::Close, AlignClose, self->below)).Send(&close);
    return false;
  }
  AttachUnitState(stream, NewAlignCacheState(size.size));
  return true;
}

bool AlignClose(const IOUnit* self, IORequest* request) {
  IOStream* stream = request->stream;
  bool ok = true;
  if (AlignCacheState* state = DetachUnitState<AlignCacheState>(stream)) {
    // The dirty lines have to go down while the units below are still open, so this comes before
    // the close is passed on.
    ok = WriteBackAll(state, LowerOf(self, request).write);
    FreeAlignCacheState(state);
  }
  // The close is passed on even after a failed write-back, so the units below are closed either
  // way; the failure still shows in the result.
  return PassOn(self, request) && ok;
}

bool AlignFlush(const IOUnit* self, IORequest* request) {
  AlignCacheState* state = UnitStateOf<AlignCacheState>(request->stream);
  // Lines are written back first so that the flush below covers them too. They stay cached, now
  // clean.
  const bool ok = state == nullptr || WriteBackAll(state, LowerOf(self, request).write);
  return PassOn(self, request) && ok;
}

bool AlignGetSize(const IOUnit* self, IORequest* request) {
  const AlignCacheState* state = UnitStateOf<AlignCacheState>(request->stream);
  if (state == nullptr) return PassOn(self, request);
  // The logical size can be ahead of the data below while the last lines are still dirty.
  request->size = state->size;
  return true;
}

bool AlignSetSize(const IOUnit* self, IORequest* request) {
  AlignCacheState* state = UnitStateOf<AlignCacheState>(request->stream);
  if (state != nullptr) {
    // Trimming compares the new size with the old state->size, so it must run before that is
    // overwritten.
    TrimLines(state, request->size);
    state->size = request->size;
  }
  return PassOn(self, request);
}

bool AlignDropCache(const IOUnit* self, IORequest* request) {
  if (AlignCacheState* state = UnitStateOf<AlignCacheState>(request->stream)) DropLineMemory(state);
  return PassOn(self, request);
}

}  // namespace

const IOUnit kAlignCacheUnit = MakeUnit(UnitBit::kAlignCache, {.open = AlignOpen,
                                                                .close = AlignClose,
                                                                .readAt = AlignReadAt,
                                                                .writeAt = AlignWriteAt,
                                                                .flush = AlignFlush,
                                                                .getSize = AlignGetSize,
                                                                .setSize = AlignSetSize,
                                                                .dropCache = AlignDropCache});

}  // namespace System_Vakra
