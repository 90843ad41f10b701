// The connection records' slots: handed out round the ring, each with a generation that a free
// moves on, in chunks that never move once made.
#include "ConnLayer.h"
#include "Util/CoreObject.h"

namespace Quorvane::Net::Conn::Detail {

namespace {

constexpr const char* kStorageName = "NetConnStorage";
// Given to slot 0, which is never handed out: an index of 0 within an id marks a free slot, and an
// id of 0 means no connection.
constexpr ConnId kNeverMatches = 0xFFFFFFFF;

// Storage lock held. Doubles the slot count (64 at first); false at the limit.
bool Grow(Layer& layer) {
  const uint32_t from = layer.slotCount;
  const uint32_t to = from == 0 ? kChunkSlots : (from * 2 > kMaxSlots ? kMaxSlots : from * 2);
  if (to <= from) return false;
  for (uint32_t chunk = from / kChunkSlots; chunk < to / kChunkSlots; ++chunk) {
    // Growing only adds chunks and leaves existing ones where they are, so record pointers held
    // elsewhere stay valid.
    layer.chunks[chunk] = Downloader::CoreNew<Chunk>(kStorageName);
    for (uint32_t i = 0; i < kChunkSlots; ++i) {
      ConnRecord& record = layer.chunks[chunk]->records[i];
      record.slotIndex = static_cast<uint16_t>(chunk * kChunkSlots + i);
      // A first generation with index bits of zero, which is how NewConn recognises a free slot.
      record.id = kGenerationStep;
    }
  }
  if (from == 0) layer.chunks[0]->records[0].id = kNeverMatches;
  layer.slotCount = to;
  return true;
}

// Resets everything but the id and slot index. The queue and held pointers are nulled, not freed,
// so their memory must be gone by the time the slot is freed.
void ClearRecord(ConnRecord* record, uint32_t now) {
  record->startedAtOnce = false;
  record->references = 0;
  record->closeRequested.store(false);
  record->state.store(kStateNew);
  record->socket.store(-1);
  record->socketClosed.store(false);
  record->broken.store(false);
  record->closeReason.store(0);
  record->detached.store(false);
  record->remote = Address{};
  record->local = Address{};
  record->name[0] = '\0';
  record->listeningPort = 0;
  record->outgoing = false;
  record->context = nullptr;
  record->callback = nullptr;
  record->sendHead = nullptr;
  record->sendTail = nullptr;
  record->queued.store(0);
  record->held = nullptr;
  record->heldLength = 0;
  record->created = now;
  record->lingerDeadline = 0;
  record->connectTimeout = 0;
  record->connectDeadline = 0;
  record->hasDeadline = false;
  record->lastIdlePoll = 0;
  record->lastPoll = 0;
  record->lastReceive = 0;
  record->lastSend.store(0);
}

}  // namespace

// Does no range check: the index must be below slotCount.
ConnRecord* SlotRecord(uint32_t index) {
  Layer& layer = TheLayer();
  return &layer.chunks[index / kChunkSlots]->records[index % kChunkSlots];
}

// Searches from the slot after the last one handed out, so a freed slot rests as long as possible.
// With 64 slots and 5 handed last, it tries 6 to 63 and then 1 to 4. Returns 0 when no slot can be
// had.
ConnId NewConn() {
  Layer& layer = TheLayer();
  const uint32_t now = NowMilliseconds();
  Thread::ScopedLock lock(layer.storage);
  if (layer.slotCount == 0 && !Grow(layer)) return 0;
  uint32_t chosen = 0;
  for (uint32_t step = 1; step < layer.slotCount; ++step) {
    uint32_t index = (layer.lastHanded + step) % layer.slotCount;
    if (index == 0) continue;
    if ((SlotRecord(index)->id & kIndexMask) == 0) {
      chosen = index;
      break;
    }
  }
  if (chosen == 0) {
    // The old count is the index of the first new slot, which is sure to be free.
    const uint32_t firstNew = layer.slotCount;
    if (!Grow(layer)) return 0;
    chosen = firstNew;
  }
  ConnRecord* record = SlotRecord(chosen);
  ClearRecord(record, now);
  // Keeps the generation that FreeConnSlot left and adds the index, which marks the slot as taken.
  record->id = (record->id & ~kIndexMask) | chosen;
  layer.lastHanded = chosen;
  return record->id;
}

// Returns null for an id whose slot has been freed or reused. The reference keeps Maintenance from
// freeing the record, so each success needs one ReleaseConn.
ConnRecord* AcquireConn(ConnId id) {
  const uint32_t index = id & kIndexMask;
  if (index == 0) return nullptr;
  Layer& layer = TheLayer();
  Thread::ScopedLock lock(layer.storage);
  if (index >= layer.slotCount) return nullptr;
  ConnRecord* record = SlotRecord(index);
  if (record->id != id) return nullptr;
  ++record->references;
  return record;
}

void ReleaseConn(ConnRecord* record) {
  if (record == nullptr) return;
  Thread::ScopedLock lock(TheLayer().storage);
  --record->references;
}

void FreeConnSlot(ConnId id) {
  Layer& layer = TheLayer();
  Thread::ScopedLock lock(layer.storage);
  const uint32_t index = id & kIndexMask;
  if (index == 0 || index >= layer.slotCount) return;
  ConnRecord* record = SlotRecord(index);
  // Moves to the next generation with index bits of zero. That marks the slot free and stops the
  // old id from matching, and a second free with the same id does nothing.
  if (record->id == id) record->id = (id & ~kIndexMask) + kGenerationStep;
}

}  // namespace Quorvane::Net::Conn::Detail
