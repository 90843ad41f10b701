// Which error handler an entry stream gets: a standalone repair handler for open flag 0x800,
// otherwise repair on demand in archives whose files carry raw-chunk MD5s, otherwise the base
// handler that refuses everything. (Inner streams that check raw-chunk MD5s always repair on
// demand; the MD5-block unit gives them their handler.)
#pragma once

#include <cstdint>

namespace Quorvane::Vakra {

struct Archive;
class VkrErrorHandler;

// Constructs the chosen handler in an entry stream's error handler area; the stream destroys it
// in place.
VkrErrorHandler* ConstructEntryErrorHandler(void* area, uint32_t openFlags, const Archive* archive);

}  // namespace Quorvane::Vakra
