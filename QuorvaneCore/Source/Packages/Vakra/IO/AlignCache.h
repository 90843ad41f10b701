// The line cache of the align unit and the requests the align and block-bitmap units send to the
// units below them.
#pragma once

#include <array>
#include <cstdint>

#include "IORequest.h"
#include "IOUnit.h"
#include "UnitState.h"

namespace System_Vakra {

struct IOStream;

inline constexpr uint32_t kCacheLineSize = 0x100000;  // length and alignment of a line
inline constexpr uint32_t kCacheMemoryAlignment = 0x10000;
inline constexpr size_t kCacheSlotCount = 4;
inline constexpr uint64_t kEmptySlot = UINT64_MAX;

struct IOCacheSlot {
  uint64_t lineOffset;  // kEmptySlot when the slot holds no line
  uint8_t dirty;
  uint8_t* data;  // the slot's line in the line memory
};

// Requests to the units below one unit of a stream's stack. Each operation goes below the
// record where the unit's own handler for it sits in that operation's column, so it is right
// whatever units lie above.
class LowerUnits {
 public:
  LowerUnits(IOStream* stream, const IOUnit* below) : stream_(stream), below_(below) {}
  // The units below the first record from the top that holds handler for the operation; below
  // fallback when none does.
  static const IOUnit* BelowHandler(const IOStream* stream, IOOperation operation, IOUnitHandler handler,
                                    const IOUnit* fallback);

  // Exactly count bytes, or fewer when the data below ends first (got says how many).
  bool Read(void* buffer, uint64_t offset, uint32_t count, uint32_t* got) const;
  bool Write(const void* buffer, uint64_t offset, uint32_t count) const;
  bool Send(IORequest* request) const;

 private:
  IOStream* stream_;
  const IOUnit* below_;
};

// One per stream, among its unit states. The unit always reads runs of whole lines with one
// request, reads a rest that ends at the logical size straight from below, and writes whole
// lines directly without flushing first.
struct AlignCacheState : UnitState {
  static constexpr uint32_t kUnitBit = UnitBit::kAlignCache;
  uint64_t base;       // offset of the first byte the unit serves
  uint64_t size;       // the logical size
  uint64_t lowerSize;  // how far the units below are known to hold data
  uint32_t lineSize;
  uint32_t memoryAlignment;
  std::array<IOCacheSlot, kCacheSlotCount> slots;  // most recently used first
  uint8_t* alignedMemory;
  void* rawMemory;
};

AlignCacheState* NewAlignCacheState(uint64_t size);
// Frees the line memory (nothing is written back) and the state.
void FreeAlignCacheState(AlignCacheState* state);

// The line at offset (a multiple of the line size from the base), loaded from reads and writes
// below as needed, moved to the front; dirty is OR'd into its mark. Null when a write-back or
// a read failed.
uint8_t* GetLine(AlignCacheState* state, const LowerUnits& read, const LowerUnits& write, uint64_t offset,
                 bool dirty);
// Writes back every dirty line, in ascending line order; true when every one succeeded.
bool WriteBackAll(AlignCacheState* state, const LowerUnits& write);
// Writes back the dirty lines that overlap [begin, end).
bool WriteBackRange(AlignCacheState* state, const LowerUnits& write, uint64_t begin, uint64_t end);
// Forgets the lines within [begin, end) without writing them back: new data replaces them.
void ForgetLines(AlignCacheState* state, uint64_t begin, uint64_t end);
// A logical size below the current one: lines past the new end are dropped, the tail of the
// boundary line is zeroed.
void TrimLines(AlignCacheState* state, uint64_t newSize);
// Frees the line memory without writing anything back; every slot is empty afterwards.
void DropLineMemory(AlignCacheState* state);

}  // namespace System_Vakra
