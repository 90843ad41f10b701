/*
 * Builds an entry stream's I/O handler and error handler by placement new inside areas of the
 * stream itself. Any bit of the entry's compression mask selects the sector family unless the open
 * flags ask for unsectored access; the open flags and the archive's own flags then select the
 * read, read-write or in-place variant. Both resulting pointers are stored in the stream.
 */
#include "EntryHandlers.h"

#include <new>

#include "SectorHandler.h"
#include "Archive.h"
#include "Quorvane/Vakra/ArchiveOpenFlags.h"
#include "ErrorHandlerChoice.h"
#include "Quorvane/Vakra/EntryFlags.h"
#include "IOStream.h"
#include "Quorvane/Vakra/StreamOpenFlags.h"
#include "VkrErrorHandler.h"

namespace System_Vakra {

// Placement new does not check the room it is given, so a class that outgrew its area would
// overwrite what lies behind it. A handler class added below needs its own line here.
static_assert(sizeof(VakraReadHandler) <= kEntryHandlerAreaSize);
static_assert(sizeof(VakraReadWriteHandler) <= kEntryHandlerAreaSize);
static_assert(sizeof(VakraInPlaceReadWriteHandler) <= kEntryHandlerAreaSize);
static_assert(sizeof(SectorReadHandler) <= kEntryHandlerAreaSize);
static_assert(sizeof(SectorReadWriteHandler) <= kEntryHandlerAreaSize);
static_assert(sizeof(SectorInPlaceReadWriteHandler) <= kEntryHandlerAreaSize);
static_assert(sizeof(Quorvane::Vakra::VkrErrorHandler) <= kEntryErrorHandlerAreaSize);

namespace {

enum class HandlerUse { Read, ReadWrite, InPlace };

// In-place is decided before the archive is looked at, so it applies even with a null or
// non-writable archive. A read-write request on such an archive quietly becomes Read instead of
// failing.
HandlerUse ChooseUse(const IOStream* stream, uint32_t openFlags) {
  if ((openFlags & OpenFlag::kInPlace) != 0) return HandlerUse::InPlace;
  const Quorvane::Vakra::Archive* archive = stream->archive;
  const bool writable =
      archive != nullptr && (archive->openFlags & Quorvane::Vakra::ArchiveOpenFlag::kWritable) != 0;
  if (writable && (openFlags & OpenFlag::kReadWrite) != 0) return HandlerUse::ReadWrite;
  return HandlerUse::Read;
}

IOHandler* BuildSectorHandler(void* area, IOStream* stream, HandlerUse use) {
  // The table is an area of the stream as well, and its size is passed on in bytes, not elements.
  auto* table = static_cast<uint32_t*>(EntryStreamArea(stream, EntryArea::SectorTable));
  const uint32_t tableBytes = EntryStreamAreaSize(stream, EntryArea::SectorTable);
  switch (use) {
    case HandlerUse::InPlace: return new (area) SectorInPlaceReadWriteHandler(stream, table, tableBytes);
    case HandlerUse::ReadWrite: return new (area) SectorReadWriteHandler(stream, table, tableBytes);
    case HandlerUse::Read: break;
  }
  return new (area) SectorReadHandler(stream, table, tableBytes);
}

IOHandler* BuildPlainHandler(void* area, IOStream* stream, HandlerUse use) {
  switch (use) {
    case HandlerUse::InPlace: return new (area) VakraInPlaceReadWriteHandler(stream);
    case HandlerUse::ReadWrite: return new (area) VakraReadWriteHandler(stream);
    case HandlerUse::Read: break;
  }
  return new (area) VakraReadHandler(stream);
}

}  // namespace

bool ConstructEntryHandlers(IOStream* stream, uint32_t openFlags) {
  void* handlerArea = EntryStreamArea(stream, EntryArea::Handler);
  void* errorArea = EntryStreamArea(stream, EntryArea::ErrorHandler);
  // Tested before anything is built, so a false return leaves both handler pointers of the stream
  // unchanged.
  if (handlerArea == nullptr || errorArea == nullptr) return false;
  const bool sectored = (stream->entry.flags & Quorvane::Vakra::kEntryCompressionMask) != 0 &&
                        (openFlags & OpenFlag::kUnsectored) == 0;
  const HandlerUse use = ChooseUse(stream, openFlags);
  stream->handler = sectored ? BuildSectorHandler(handlerArea, stream, use) : BuildPlainHandler(handlerArea, stream, use);
  stream->errorHandler = Quorvane::Vakra::ConstructEntryErrorHandler(errorArea, openFlags, stream->archive);
  return true;
}

}  // namespace System_Vakra
