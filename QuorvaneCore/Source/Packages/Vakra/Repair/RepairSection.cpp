#include "RepairSection.h"

#include <cstdarg>
#include <cstring>

#include "Quorvane/Sys/Hash.h"
#include "Quorvane/Sys/Log.h"
#include "Archive.h"
#include "IOHandler.h"
#include "IOStream.h"
#include "Quorvane/Vakra/RemoteRangeMarker.h"
#include "SectionRepairHooks.h"

namespace Quorvane::Vakra {

namespace {

long long Signed(uint64_t offset) { return static_cast<long long>(offset); }
int Signed(uint32_t length) { return static_cast<int>(length); }

bool ReadExact(const System_Vakra::FileHandle* container, void* buffer, uint64_t offset, uint32_t length) {
  uint32_t read = 0;
  return System_Vakra::IOStream::ReadAt(container, buffer, offset, length, &read) && read == length;
}

// The entry's list of raw-chunk MD5s follows its stored bytes: 16 bytes per started chunk.
bool MarkChunkDigestsRemote(const System_Vakra::IOStream* stream, const System_Vakra::FileHandle* container) {
  const uint32_t chunkSize = stream->archive->header.rawChunkSize;
  const uint64_t size = stream->entry.storedSize != 0 ? stream->entry.storedSize : stream->entry.fileSize;
  if (chunkSize == 0 || size == 0) return true;  // no digests to fetch again
  if (stream->entry.dataPosition < 0) return false;
  const uint64_t listSize = ((size - 1) / chunkSize + 1) * 16;
  if (listSize > UINT32_MAX) return false;
  const uint64_t listOffset = static_cast<uint64_t>(stream->entry.dataPosition) + size;
  return MarkContainerRangeRemote(container, listOffset, static_cast<uint32_t>(listSize));
}

// Reads the section again the way the entry reads its stored bytes, through its handler's source:
// where raw chunks carry MD5s that source checks them, so bytes fetched again that are still
// wrong fail instead of passing unchecked. Without a handler, straight from the container.
bool ReadSectionAgain(const System_Vakra::IOStream* stream, const System_Vakra::FileHandle* container, void* buffer,
                      uint64_t offset, uint32_t length) {
  const System_Vakra::IOHandler* handler = stream->handler;
  const int64_t dataPosition = stream->entry.dataPosition;
  if (handler == nullptr || handler->Source().Empty() || handler->BaseOffset() < 0 || dataPosition < 0 ||
      offset < static_cast<uint64_t>(dataPosition)) {
    return ReadExact(container, buffer, offset, length);
  }
  const uint64_t sourceOffset = offset - static_cast<uint64_t>(dataPosition) + static_cast<uint64_t>(handler->BaseOffset());
  return ReadExact(&handler->Source(), buffer, sourceOffset, length);
}

// What the header and table checks of an opening archive ask for.
bool RepairContainerSection(System_Vakra::IOStream* container, uint64_t offset, uint32_t length) {
  const System_Vakra::FileHandle handle(container);
  return RepairSection(&handle, offset, length);
}

bool RepairArchiveSection(Archive* archive, void* buffer, uint64_t offset, uint32_t length,
                          const uint8_t expectedMd5[16]) {
  return archive != nullptr && RepairAndVerifySection(&archive->container, buffer, offset, length, expectedMd5);
}

const SectionRepairHooks kRepairHooks{&RepairContainerSection, &RepairArchiveSection};
// Installed when the library is loaded; the hooks' slots are constant-initialised atomics, so
// the order of static initialisation does not matter.
[[maybe_unused]] const bool gRepairHooksInstalled = (SetSectionRepairHooks(&kRepairHooks), true);

}  // namespace

void RepairLog(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  Log::VPrintf(kRepairLogSlot, kRepairLogName, format, arguments);
  va_end(arguments);
}

bool RepairSection(const System_Vakra::FileHandle* container, uint64_t offset, uint32_t length) {
  RepairLog("Detected bad section: offset = %lld, length = %d\n", Signed(offset), Signed(length));
  const bool marked = MarkContainerRangeRemote(container, offset, length);
  if (marked) {
    RepairLog("Repaired bad section: offset = %lld, length = %d\n", Signed(offset), Signed(length));
  } else {
    RepairLog("Failed to repair bad section: offset = %lld, length = %d\n", Signed(offset), Signed(length));
  }
  return marked;
}

bool RepairAndVerifySection(const System_Vakra::FileHandle* container, void* buffer, uint64_t offset,
                            uint32_t length, const uint8_t expectedMd5[16]) {
  if (!RepairSection(container, offset, length)) return false;
  for (int attempt = 0; attempt < kRepairReadAttempts; ++attempt) {
    uint8_t digest[Hash::kMD5DigestSize];
    if (ReadExact(container, buffer, offset, length)) {
      Hash::MD5(digest, buffer, length);
      if (std::memcmp(digest, expectedMd5, sizeof digest) == 0) {
        RepairLog("Successfully re-read and verify the bad section: offset = %lld, length = %d\n", Signed(offset),
                  Signed(length));
        return true;
      }
    }
    RepairLog("Failed to re-read and verify the bad section: offset = %lld, length = %d\n", Signed(offset),
              Signed(length));
  }
  return false;
}

bool RepairStreamSection(System_Vakra::IOStream* stream, void* buffer, uint64_t offset, uint32_t length) {
  RepairLog("Detected corruption of %s in section: offset = %lld, length = %d\n",
            stream->name != nullptr ? stream->name : "", Signed(offset), Signed(length));
  const System_Vakra::FileHandle* container = stream->archive != nullptr ? &stream->archive->container : nullptr;
  const bool marked = container != nullptr && MarkContainerRangeRemote(container, offset, length) &&
                      MarkChunkDigestsRemote(stream, container);
  if (!marked) {
    // Without a fresh copy of these very bytes there is nothing to read again; other bytes
    // (another archive's copy of the file, which is stored differently) must not stand in.
    RepairLog("Failed to make remote the section: offset = %lld, length = %d\n", Signed(offset), Signed(length));
    return false;
  }
  RepairLog("Successfully made remote the section: offset = %lld, length = %d\n", Signed(offset), Signed(length));
  bool read = false;
  for (int attempt = 0; attempt < kRepairReadAttempts && !read; ++attempt) {
    read = ReadSectionAgain(stream, container, buffer, offset, length);
    if (read) {
      RepairLog("Successfully re-read the bad section: offset = %lld, length = %d\n", Signed(offset), Signed(length));
    } else {
      RepairLog("Failed to re-read the bad section: offset = %lld, length = %d\n", Signed(offset), Signed(length));
    }
  }
  return read;
}

}  // namespace Quorvane::Vakra
