/*
 * Brings an open file to its full size before data arrives, by moving its end in one step or,
 * where that fails, by writing zeros block by block. It closes the handle on every path, so the
 * caller must not use it afterwards.
 */
#include <algorithm>

#include "Downloader/StorageFile.h"
#include "Quorvane/Sys/Containers.h"

namespace Downloader {

namespace File = Quorvane::File;

bool PreallocateStorageFile(File::StreamRecord* file, uint64_t size, ProgressCallback* progress) {
  File::FileInfo info{};
  const int64_t current = File::GetFileInfoForHandle(file, &info) && info.size > 0 ? info.size : 0;
  const bool extended = File::SetEndOfFile(file, static_cast<int64_t>(size));
  // Asked once even when no zeros are needed; a cancel here also skips the loop.
  bool cancelled = progress != nullptr && !progress->OnBytes(0);
  if (!extended) {
    File::SetEndOfFile(file, current);
    // Zeros from the current end until the file is size bytes long.
    constexpr uint32_t kBlock = 131072;
    const Quorvane::STL::Vector<uint8_t> zeros(kBlock, 0);
    uint64_t position = static_cast<uint64_t>(current);
    while (!cancelled && position < size) {
      const uint32_t take = static_cast<uint32_t>(std::min<uint64_t>(kBlock, size - position));
      if (!File::WriteAtCount(file, zeros.data(), static_cast<int64_t>(position), take, 0)) break;
      position += take;
      File::Flush(file);
      // Counts only the bytes added, not those the file already had.
      cancelled = progress != nullptr && !progress->OnBytes(position - static_cast<uint64_t>(current));
    }
  }
  const bool closed = File::Close(file);
  return !cancelled && closed;
}

}  // namespace Downloader
