// The entry unit: an archive entry, reached through its handler.
#include <cstring>
#include <memory>

#include "VkrstackUnits.h"
#include "Quorvane/Sys/String.h"
#include "Archive.h"
#include "ArchiveSpace.h"
#include "IOHandler.h"
#include "IOStream.h"
#include "Quorvane/Vakra/StreamOpenFlags.h"
#include "Quorvane/Vakra/StreamOpeners.h"
#include "VkrErrorHandler.h"

namespace System_Vakra {

// Serves requests on an archive entry as the bottom of a unit stack, so nothing here passes a
// request further down. Open fills the stream's entry fields, has the stream's services construct
// the handlers, and then takes a reference on the archive; close undoes this in reverse. Reads and
// writes go through the stream's function pointers to its handler and advance the shared stream
// position. With kEntryFilled set, open neither fills the fields nor takes the reference.
void FillEntryFields(const IORequest* request) {
  if ((request->openFlags & OpenFlag::kEntryFilled) != 0) return;
  IOStream* stream = request->stream;
  if (request->row != nullptr) stream->entry = *request->row;
  stream->rowIndex = request->rowIndex;
  stream->position = 0;
  auto* nameArea = static_cast<char*>(EntryStreamArea(stream, EntryArea::Name));
  if (nameArea != nullptr) {
    Quorvane::String::Copy(nameArea, request->path != nullptr ? request->path : "",
                           EntryStreamAreaSize(stream, EntryArea::Name));
    stream->name = nameArea;
  }
}

void TakeEntryArchiveReference(const IORequest* request) {
  if ((request->openFlags & OpenFlag::kEntryFilled) != 0) return;
  Quorvane::Vakra::Archive* archive = request->stream->archive;
  // The opener holds the archive, so the count is above zero here.
  if (archive == nullptr) return;
  // Relaxed order is enough, since adding to a count that is already held publishes no data.
  archive->references.fetch_add(1, std::memory_order_relaxed);
  // Uses the row index that FillEntryFields stored, so the fields must be filled first.
  Quorvane::Vakra::HoldEntryRow(archive, request->stream->rowIndex);
}

namespace {

bool EntryOpen(const IOUnit*, IORequest* request) {
  FillEntryFields(request);
  const EntryServices* services = request->stream->services;
  // The reference is taken only after this succeeds, so a failed open has none to give back.
  if (services == nullptr || !services->constructHandlers(request->stream, request->openFlags)) return false;
  TakeEntryArchiveReference(request);
  return true;
}

bool EntryClose(const IOUnit*, IORequest* request) {
  IOStream* stream = request->stream;
  bool result = true;
  if (stream->handler != nullptr) {
    // A failed Finish is remembered for the return value, but the teardown still runs to its end.
    result = stream->handler->Finish();
    // Only the destructor runs here; the handler's memory is not freed at this point.
    std::destroy_at(stream->handler);
    stream->handler = nullptr;
  }
  if (stream->errorHandler != nullptr) {
    std::destroy_at(stream->errorHandler);
    stream->errorHandler = nullptr;
  }
  Quorvane::Vakra::ReleaseStreamArchive(stream);
  return result;
}

bool EntryReadAt(const IOUnit*, IORequest* request) {
  IOStream* stream = request->stream;
  // An offset equal to the size passes: in a 100-byte entry, 100 goes on to Clamp and 101 fails.
  if (request->offset < 0 || static_cast<uint64_t>(request->offset) > stream->entry.fileSize) return false;
  if (stream->handler == nullptr || stream->readFunction == nullptr) return false;
  // The position moves before the read and stays at this offset if the read fails.
  stream->position = static_cast<uint64_t>(request->offset);
  uint32_t count = stream->handler->Clamp(request->count, stream, stream->position);
  request->count = count;
  if (count == 0) return true;
  if (stream->readFunction(stream->handler, request->buffer, stream->position, &count)) {
    stream->position += count;
    request->count = count;
    return true;
  }
  if (stream->errorHandler != nullptr) {
    // The handler's outcome does not change the result: the read still fails.
    stream->errorHandler->OnStreamReadFailed(stream, request->buffer, stream->position, &count);
  }
  return false;
}

// Writes go to the stream's position; the request's offset is not used.
bool EntryWriteAt(const IOUnit*, IORequest* request) {
  IOStream* stream = request->stream;
  if (stream->handler == nullptr || stream->writeFunction == nullptr) return false;
  if (stream->writeFunction(stream->handler, request->buffer, stream->position, request->count)) {
    // Advances only on success, so a failed write leaves the position where it was.
    stream->position += request->count;
    return true;
  }
  if (stream->errorHandler != nullptr) {
    stream->errorHandler->OnWriteFailed(stream, request->buffer, stream->position);
  }
  return false;
}

// Runs the same Finish as EntryClose, so one handler can see it several times.
bool EntryFlush(const IOUnit*, IORequest* request) {
  IOHandler* handler = request->stream->handler;
  return handler != nullptr && handler->Finish();
}

bool EntryGetSize(const IOUnit*, IORequest* request) {
  request->size = request->stream->entry.fileSize;
  return true;
}

bool EntrySetSize(const IOUnit*, IORequest* request) {
  IOStream* stream = request->stream;
  // Shrinking changes only the recorded size, without involving the handler, so it works even when
  // there is none.
  if (request->size <= stream->entry.fileSize) {
    stream->entry.fileSize = request->size;
    return true;
  }
  if (stream->handler == nullptr) return false;
  stream->entry.fileSize = request->size;
  return stream->handler->Grow();
}

}  // namespace

// Set-position and reopen have no handler here, so RebuildUnitStack fills those slots from the
// unit beneath.
const IOUnit kEntryUnit = MakeUnit(UnitBit::kEntry, {.open = EntryOpen,
                                                     .close = EntryClose,
                                                     .readAt = EntryReadAt,
                                                     .writeAt = EntryWriteAt,
                                                     .flush = EntryFlush,
                                                     .getSize = EntryGetSize,
                                                     .setSize = EntrySetSize});

}  // namespace System_Vakra
