// What the archive library asks of streaming: whether an archive range is here, and forgetting a
// damaged range of a streamed container so that it is downloaded again.
#pragma once

#include <cstdint>

namespace Quorvane::Vakra {
struct Archive;
}

namespace Quorvane::Streaming {

void InstallArchiveHooks();
void RemoveArchiveHooks();
// The stored length of an entry with the raw-chunk digests its archive keeps after it.
uint64_t StoredLengthWithDigests(Vakra::Archive* archive, uint64_t storedSize);

}  // namespace Quorvane::Streaming
