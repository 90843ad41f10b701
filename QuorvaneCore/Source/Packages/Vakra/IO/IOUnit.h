// A unit of the archive I/O stack: a small table of handlers, one per operation. A stack is a
// chain of such records; after every push each operation's column holds the implementing units
// from the top down, so passing a request on is one call to the next implementer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "IORequest.h"

namespace System_Vakra {

struct IOUnit;

inline constexpr size_t kOperationCount = 10;

constexpr size_t OperationSlot(IOOperation operation) {
  return (static_cast<uint32_t>(operation) - static_cast<uint32_t>(IOOperation::Open)) / 4;
}

// A handler is called with the record it was reached through and the request. An Open that
// fails leaves nothing behind (the stream is then freed without a Close); a Close releases
// whatever the unit's Open took.
using IOUnitHandler = bool (*)(const IOUnit* self, IORequest* request);

struct IOUnit {
  uint32_t unitBits;  // the unit's bit OR'd with the bits of every record below
  IOUnit* below;      // the next record down; null in a static unit record and at the bottom
  IOUnitHandler handlers[kOperationCount];  // null: the unit does not implement the operation
};

// Bits of a stack word; each names the unit it pushes.
namespace UnitBit {
inline constexpr uint32_t kFile = 0x1;
inline constexpr uint32_t kEntry = 0x2;
inline constexpr uint32_t kMemory = 0x4;
inline constexpr uint32_t kChecksum = 0x8;
inline constexpr uint32_t kSerialize = 0x10;
inline constexpr uint32_t kReserved = 0x20;  // ignored by the builder
inline constexpr uint32_t kEmpty = 0x40;     // a record with no handlers; adds no bit
inline constexpr uint32_t kAlignCache = 0x80;  // pushed with kBlockBitmap; alone it only makes a word distinct
inline constexpr uint32_t kBlockBitmap = 0x100;
inline constexpr uint32_t kPatchDetect = 0x200;
inline constexpr uint32_t kPatchFile = 0x400;
inline constexpr uint32_t kMd5Block = 0x4000;
}  // namespace UnitBit

// The handlers of a unit record by name, for building records.
struct UnitHandlers {
  IOUnitHandler open = nullptr;
  IOUnitHandler close = nullptr;
  IOUnitHandler readAt = nullptr;
  IOUnitHandler writeAt = nullptr;
  IOUnitHandler flush = nullptr;
  IOUnitHandler getSize = nullptr;
  IOUnitHandler setSize = nullptr;
  IOUnitHandler setPosition = nullptr;
  IOUnitHandler reopen = nullptr;
  IOUnitHandler dropCache = nullptr;
};

constexpr IOUnit MakeUnit(uint32_t unitBits, const UnitHandlers& h) {
  return IOUnit{unitBits,
                nullptr,
                {h.open, h.close, h.readAt, h.writeAt, h.flush, h.getSize, h.setSize, h.setPosition, h.reopen,
                 h.dropCache}};
}

// Starts a request at the top record of a stack.
bool Dispatch(const IOUnit* top, IORequest* request);
// Hands a request on to the next implementer below the record a handler was reached through.
bool PassOn(const IOUnit* self, IORequest* request);

}  // namespace System_Vakra
