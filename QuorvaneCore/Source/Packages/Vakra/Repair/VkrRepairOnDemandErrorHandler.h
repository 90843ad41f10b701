// The error handler of archives with raw-chunk MD5s and of the inner streams that check them:
// damaged stored bytes of a streamed archive are marked remote, downloaded again by the next
// read and read again. It keeps no state; the marks live in the streaming storage. When the
// archive is not streamed nothing can be fetched again and the read fails.
#pragma once

#include <cstdint>

#include "VkrErrorHandler.h"

namespace Quorvane::Vakra {

class VkrRepairOnDemandErrorHandler : public VkrErrorHandler {
 public:
  bool OnBadSectorTable(System_Vakra::IOStream* stream, void* table, uint64_t offset, uint32_t size) override;
  bool OnReadFailed(System_Vakra::IOStream* stream, void* buffer, uint64_t offset, uint32_t length) override;
  // The stream is the inner stream whose handler reads the entry's stored bytes from the
  // container at the entry's data offset.
  bool OnBadChunkDigest(System_Vakra::IOStream* stream, void* buffer, uint64_t dataSize, uint32_t chunkIndex,
                        uint32_t chunkSize, uint32_t dataLength, uint8_t* storedDigest) override;
};

}  // namespace Quorvane::Vakra
