/*
 * Keeps one process-wide marker pointer and forwards container ranges to it; without a marker, or
 * without a file under the container, the answer is plain false.
 */
#include "Quorvane/Vakra/RemoteRangeMarker.h"

#include <atomic>

#include "IOStream.h"
#include "Quorvane/Vakra/FileHandle.h"

namespace Quorvane::Vakra {

namespace {
// Not owned: a call that has already loaded the pointer goes on using it after a swap.
std::atomic<RemoteRangeMarker*> gMarker{nullptr};
}

void SetRemoteRangeMarker(RemoteRangeMarker* marker) { gMarker.store(marker, std::memory_order_release); }

bool MarkContainerRangeRemote(const System_Vakra::FileHandle* container, uint64_t offset, uint32_t count) {
  RemoteRangeMarker* marker = gMarker.load(std::memory_order_acquire);
  if (marker == nullptr || container == nullptr || container->Empty()) return false;
  Quorvane::File::StreamRecord* file = container->Stream()->file;
  return file != nullptr && marker->MarkRangeRemote(file, offset, count);
}

}  // namespace Quorvane::Vakra
