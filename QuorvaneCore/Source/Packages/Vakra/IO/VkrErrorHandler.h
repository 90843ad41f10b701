// What an entry stream does when its stored bytes turn out unreadable or corrupt. This base
// refuses everything, so the caller's operation fails; the repair handlers derive from it.
#pragma once

#include <cstdint>

#include "Quorvane/Sys/Containers.h"

namespace System_Vakra {
struct IOStream;
}

namespace Quorvane::Vakra {

class VkrErrorHandler {
 public:
  VkrErrorHandler() = default;
  virtual ~VkrErrorHandler();
  VkrErrorHandler(const VkrErrorHandler&) = delete;
  VkrErrorHandler& operator=(const VkrErrorHandler&) = delete;

  // The sector offset table cannot be read; true: the table buffer now holds it.
  virtual bool OnBadSectorTable(System_Vakra::IOStream* stream, void* table, uint64_t offset, uint32_t size);
  // The sector checksum block is unreadable, too long or corrupt; true: read without checksums.
  virtual bool OnBadSectorChecksums(System_Vakra::IOStream* stream);
  // A sector does not decode; true: accept it unverified.
  virtual bool OnBadSector(uint32_t sector);
  // The raw bytes of a read cannot be read; true: the buffer now holds them.
  virtual bool OnReadFailed(System_Vakra::IOStream* stream, void* buffer, uint64_t offset, uint32_t length);
  // An entry read failed; the request fails whatever the answer.
  virtual bool OnStreamReadFailed(System_Vakra::IOStream* stream, void* buffer, uint64_t position,
                                  uint32_t* count);
  // An entry write failed; the request fails whatever the answer.
  virtual bool OnWriteFailed(System_Vakra::IOStream* stream, const void* buffer, uint64_t position);
  // A raw chunk's MD5 does not match; true: the chunk and its digest were read again.
  virtual bool OnBadChunkDigest(System_Vakra::IOStream* stream, void* buffer, uint64_t dataSize,
                                uint32_t chunkIndex, uint32_t chunkSize, uint32_t dataLength,
                                uint8_t* storedDigest);
  // The sectors noted as bad; true when the handler keeps such a list.
  virtual bool GetBadSectors(STL::Vector<uint32_t>* sectors);
};

}  // namespace Quorvane::Vakra
