/*
 * Answers damage reports by marking the stored bytes remote and then reading them again into the
 * caller's buffer. Bad sector tables and failed reads share one path, which turns the entry offset
 * into a container offset and leaves the rest to RepairStreamSection. A bad chunk is handled here,
 * because its data and its stored digest must both be renewed. For a chunk, true means that both
 * were read again, not that they match.
 */
#include "VkrRepairOnDemandErrorHandler.h"

#include "IOHandler.h"
#include "IOStream.h"
#include "Quorvane/Vakra/RemoteRangeMarker.h"
#include "RepairSection.h"

namespace Quorvane::Vakra {

namespace {

constexpr uint32_t kChunkDigestSize = 16;

// Reads exactly count bytes of the stored data through the stream's own read function.
bool ReadThroughHandler(System_Vakra::IOStream* stream, void* buffer, uint64_t offset, uint32_t count) {
  if (stream->readFunction == nullptr) return false;
  // Goes in as the count wanted and comes back as the count delivered, so a short read fails too.
  uint32_t read = count;
  return stream->readFunction(stream->handler, buffer, offset, &read) && read == count;
}

bool RepairEntrySection(System_Vakra::IOStream* stream, void* buffer, uint64_t offset, uint32_t length) {
  // The offset is relative to the entry's stored data.
  if (stream == nullptr || stream->entry.dataPosition < 0) return false;
  // With data at 4096, entry offset 512 becomes container offset 4608. A negative position was
  // refused above, since the cast would turn it into a huge offset.
  return RepairStreamSection(stream, buffer, static_cast<uint64_t>(stream->entry.dataPosition) + offset, length);
}

}  // namespace

bool VkrRepairOnDemandErrorHandler::OnBadSectorTable(System_Vakra::IOStream* stream, void* table, uint64_t offset,
                                                     uint32_t size) {
  return RepairEntrySection(stream, table, offset, size);
}

bool VkrRepairOnDemandErrorHandler::OnReadFailed(System_Vakra::IOStream* stream, void* buffer, uint64_t offset,
                                                 uint32_t length) {
  return RepairEntrySection(stream, buffer, offset, length);
}

bool VkrRepairOnDemandErrorHandler::OnBadChunkDigest(System_Vakra::IOStream* stream, void* buffer, uint64_t dataSize,
                                                     uint32_t chunkIndex, uint32_t chunkSize, uint32_t dataLength,
                                                     uint8_t* storedDigest) {
  RepairLog("Detected corruption for MD5 block #%d, amount = %d\n", static_cast<int>(chunkIndex),
            static_cast<int>(dataLength));
  System_Vakra::IOHandler* handler = stream != nullptr ? stream->handler : nullptr;
  if (handler == nullptr || handler->Source().Empty() || handler->Source().Stream()->file == nullptr ||
      handler->BaseOffset() < 0) {
    return false;
  }
  const System_Vakra::FileHandle* container = &handler->Source();
  const uint64_t base = static_cast<uint64_t>(handler->BaseOffset());
  // Both offsets count from the start of the stored data; the digests follow its dataSize bytes.
  // With dataSize 100000 and chunkSize 16384, chunk 3 lies at 49152 and its digest at 100000 + 48
  // = 100048. The index is widened first so that the product cannot overflow 32 bits.
  const uint64_t dataOffset = uint64_t{chunkIndex} * chunkSize;
  const uint64_t digestOffset = dataSize + uint64_t{chunkIndex} * kChunkDigestSize;

  const long long dataAt = static_cast<long long>(base + dataOffset);
  // Marks take container offsets, hence the added base. Both marks come before both reads, or a
  // read could return the same damaged bytes.
  if (!MarkContainerRangeRemote(container, base + dataOffset, dataLength)) {
    RepairLog("Failed to mark data (offset = %lld, length = %d) remote \n", dataAt, static_cast<int>(dataLength));
    return false;
  }
  RepairLog("Succeeded to mark data (offset = %lld, length = %d) remote \n", dataAt, static_cast<int>(dataLength));

  const long long digestAt = static_cast<long long>(base + digestOffset);
  // A mismatch does not tell which side is damaged, so the digest is renewed along with the data.
  // If this mark fails, the data stays marked.
  if (!MarkContainerRangeRemote(container, base + digestOffset, kChunkDigestSize)) {
    RepairLog("Failed to mark MD5 (offset = %lld, length = %d) remote \n", digestAt, static_cast<int>(kChunkDigestSize));
    return false;
  }
  RepairLog("Succeeded to mark MD5 (offset = %lld, length = %d) remote \n", digestAt, static_cast<int>(kChunkDigestSize));

  const long long readAt = static_cast<long long>(dataOffset);
  // No base here: the handler's reads start from its own base offset.
  if (!ReadThroughHandler(stream, buffer, dataOffset, dataLength)) {
    RepairLog("Failed to re-read data (offset = %lld, length = %u)\n", readAt, dataLength);
    return false;
  }
  RepairLog("Succeeded to re-read data (offset = %lld, length = %u)\n", readAt, dataLength);

  const long long digestReadAt = static_cast<long long>(digestOffset);
  // Needs room for 16 bytes at storedDigest. On failure the buffer already holds the new data.
  if (!ReadThroughHandler(stream, storedDigest, digestOffset, kChunkDigestSize)) {
    RepairLog("Failed to re-read MD5 (offset = %lld, length = %ud)\n", digestReadAt, kChunkDigestSize);
    return false;
  }
  RepairLog("Succeeded to re-read MD5 (offset = %lld, length = %u)\n", digestReadAt, kChunkDigestSize);
  return true;
}

}  // namespace Quorvane::Vakra
