/*
 * Builds an entry stream's I/O handler and error handler by placement new inside areas the stream
 * itself provides, so neither gets a heap block here.
 */
#include "Packages/Vakra/EntryHandlers.h"

#include <new>

#include "Quorvane/Vakra/Archive.h"
#include "Quorvane/Vakra/EntryErrorHandlers.h"
#include "Quorvane/Vakra/IOHandler.h"
#include "Quorvane/Vakra/IOStream.h"
#include "Quorvane/Vakra/VkrErrorHandler.h"

namespace System_Vakra {

// Placement new checks no sizes; a handler that outgrew its area would overwrite what follows it.
static_assert(sizeof(IOHandler) <= kEntryHandlerAreaSize);
static_assert(sizeof(Quorvane::Vakra::VkrErrorHandler) <= kEntryErrorHandlerAreaSize);

bool ConstructEntryHandlers(IOStream* stream, uint32_t openFlags) {
  void* handlerArea = EntryStreamArea(stream, EntryArea::Handler);
  void* errorArea = EntryStreamArea(stream, EntryArea::ErrorHandler);
  if (handlerArea == nullptr || errorArea == nullptr) return false;
  // The stored bytes as they are, at the entry's place in the archive's container.
  static const FileHandle kNoSource;
  // A stream without an archive gets the empty static handle, which outlives the call like a
  // container does.
  const FileHandle& source = stream->archive != nullptr ? stream->archive->container : kNoSource;
  stream->handler = new (handlerArea) IOHandler(stream, source, stream->entry.dataPosition);
  stream->errorHandler = Quorvane::Vakra::ConstructEntryErrorHandler(errorArea, openFlags, stream->archive);
  return true;
}

}  // namespace System_Vakra
