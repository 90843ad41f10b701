#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "Quorvane/Storage/PartialFile.h"
#include "Quorvane/Sys/File.h"
#include "fuzz/FuzzTargets.h"
#include "fuzz/targets/Scratch.h"

namespace QuorvaneFuzz {

namespace {

// A reinitialised file is made at the expected size: no larger than the input could fill, so
// that writing it does not cost more than the load.
uint64_t MaxDataSize(size_t inputSize) { return std::min<uint64_t>(1u << 20, inputSize + 4096); }

uint64_t LoadLE(const uint8_t* bytes, int count) {
  uint64_t value = 0;
  for (int i = count - 1; i >= 0; --i) value = value << 8 | bytes[i];
  return value;
}

}  // namespace

int PartialTrailerLoad(const uint8_t* data, size_t size) {
  if (size < 8) return 0;
  Quorvane::Storage::PartialFileTrailer trailer{};
  if (size >= 8 + Quorvane::Storage::kTrailerSize &&
      Quorvane::Storage::DecodeTrailer(data + size - Quorvane::Storage::kTrailerSize, Quorvane::Storage::kTrailerSize,
                                       &trailer)) {
    QV_FUZZ_CHECK(trailer.blockSize != 0 && trailer.formatVersion == 3);
  }
  // The expected size and version: the trailer's own when byte 0 is odd, so loading gets far.
  const uint64_t limit = MaxDataSize(size);
  uint64_t dataSize = LoadLE(data, 4) % (limit + 1);
  uint32_t version = static_cast<uint32_t>(LoadLE(data + 4, 4));
  if ((data[0] & 1) != 0 && trailer.blockSize != 0 && trailer.dataSize <= limit) {
    dataSize = trailer.dataSize;
    version = trailer.fileVersion;
  }
  const std::string path = ScratchPath("partial");
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return 0;
  const bool written = std::fwrite(data + 8, 1, size - 8, file) == size - 8;
  std::fclose(file);
  if (!written) return 0;

  Quorvane::File::StreamRecord* handle = nullptr;
  using Quorvane::File::OpenRead, Quorvane::File::OpenWrite, Quorvane::File::OpenReadShared;
  if (!Quorvane::File::Open(path.c_str(), OpenRead | OpenWrite | OpenReadShared, &handle)) return 0;
  (void)Quorvane::Storage::PartialFile::HasTrailer(handle);
  {
    Quorvane::Storage::PartialFile store(dataSize, version, handle, nullptr, "", (data[0] & 2) != 0);
    if (store.LoadOrReinitialize()) {
      const int64_t block = store.GetBlockSize();
      QV_FUZZ_CHECK(block > 0);
      // Whatever was adopted fits the file: every present block can be read back.
      uint8_t buffer[256];
      for (int64_t offset = 0; offset < static_cast<int64_t>(dataSize); offset += block) {
        const uint32_t count = static_cast<uint32_t>(std::min<int64_t>(sizeof buffer, static_cast<int64_t>(dataSize) - offset));
        if (store.HasRange(offset, count)) QV_FUZZ_CHECK(store.Read(buffer, offset, count));
        if (offset / block > 4096) break;
      }
      QV_FUZZ_CHECK(!store.HasRange(0, static_cast<int64_t>(dataSize) + 1));
    }
  }
  return 0;
}

}  // namespace QuorvaneFuzz
