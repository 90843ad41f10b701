// The serialise unit: one recursive mutex per stream around every request but Open and Close.
#include "VkrstackUnits.h"
#include "Quorvane/Sys/Mutex.h"
#include "IOStream.h"
#include "NewZerofill.h"

namespace System_Vakra {

namespace {

bool SerializeOpen(const IOUnit* self, IORequest* request) {
  if (!PassOn(self, request)) return false;
  // Patch detection opens the stream a second time on its new stack, possibly under this
  // very mutex: the first one stays.
  if (request->stream->mutex == nullptr) {
    request->stream->mutex = Quorvane::Vakra::NewZerofill<Quorvane::Thread::Mutex>();
  }
  return true;
}

bool SerializeClose(const IOUnit* self, IORequest* request) {
  const bool result = PassOn(self, request);
  Quorvane::Vakra::DeleteZerofill(request->stream->mutex);
  request->stream->mutex = nullptr;
  return result;
}

bool SerializeLocked(const IOUnit* self, IORequest* request) {
  Quorvane::Thread::Mutex* mutex = request->stream->mutex;
  if (mutex == nullptr) return PassOn(self, request);
  Quorvane::Thread::ScopedLock lock(*mutex);
  return PassOn(self, request);
}

}  // namespace

const IOUnit kSerializeUnit = MakeUnit(UnitBit::kSerialize, {.open = SerializeOpen,
                                                             .close = SerializeClose,
                                                             .readAt = SerializeLocked,
                                                             .writeAt = SerializeLocked,
                                                             .flush = SerializeLocked,
                                                             .getSize = SerializeLocked,
                                                             .setSize = SerializeLocked,
                                                             .setPosition = SerializeLocked,
                                                             .reopen = SerializeLocked,
                                                             .dropCache = SerializeLocked});

}  // namespace System_Vakra
