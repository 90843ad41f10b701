#include "CacheSource.h"

#include "Quorvane/Sys/Memory.h"

namespace Quorvane::Storage {

bool CacheSource::Read(void* destination, int64_t offset, uint32_t count) {
  if (queue_ == nullptr || offset < 0 || blockSize_ <= 0) return false;
  const uint64_t size = static_cast<uint64_t>(blockSize_);
  const uint64_t blockOffset = static_cast<uint64_t>(offset) / size * size;
  uint32_t available = 0;
  const uint8_t* bytes = queue_->FindQueuedBlock(entry_, blockOffset, &available);
  if (bytes == nullptr) return false;
  const uint64_t within = static_cast<uint64_t>(offset) - blockOffset;
  // A record shorter than asked for serves nothing rather than bytes past its end.
  if (within > available || count > available - within) return false;
  if (count != 0) Memory::Copy(destination, bytes + within, count);
  return true;
}

}  // namespace Quorvane::Storage
