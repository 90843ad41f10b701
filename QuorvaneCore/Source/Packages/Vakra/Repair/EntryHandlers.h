// The seam between the entry unit and the handler family: the entry unit gives the handler and
// the error handler their room in the stream's allocation and calls this to build them there.
#pragma once

#include <cstdint>

namespace System_Vakra {

struct IOStream;

// Room for the largest handler and the largest error handler; the constructors check their
// size against it at compile time.
inline constexpr uint32_t kEntryHandlerAreaSize = 256;
inline constexpr uint32_t kEntryErrorHandlerAreaSize = 64;

// Builds the handler chosen by the entry's flags and the open flags, and its error handler,
// in the stream's areas; sets stream->handler and stream->errorHandler.
bool ConstructEntryHandlers(IOStream* stream, uint32_t openFlags);

}  // namespace System_Vakra
