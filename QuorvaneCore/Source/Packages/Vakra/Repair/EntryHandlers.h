// The seam between the entry unit and the handler family: the entry unit gives the handler and
// the error handler their room in the stream's allocation (IOStream.h) and builds them there
// through the entry services that its opener gives the stream.
#pragma once

#include <cstdint>

namespace System_Vakra {

struct IOStream;

// Builds the handler chosen by the entry's flags and the open flags, and its error handler,
// in the stream's areas; sets stream->handler and stream->errorHandler.
bool ConstructEntryHandlers(IOStream* stream, uint32_t openFlags);

}  // namespace System_Vakra
