// Started by the partial-file tests: fills a partial file block by block with plain ranges from
// an HTTP server, writing the bitmap after every block, and pausing between blocks so the test
// can kill it half way. Arguments: data path, data size, file version, source URL, pause in ms.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "DownloadURL.h"
#include "FetchFromLocation.h"
#include "Quorvane/Storage/PartialFile.h"
#include "Quorvane/Sys/File.h"
#include "Quorvane/Sys/Thread.h"

using namespace Quorvane;

int main(int argc, char** argv) {
  if (argc != 6) return 2;
  const std::string path = argv[1];
  const uint64_t size = std::strtoull(argv[2], nullptr, 10);
  const uint32_t version = static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10));
  const uint32_t pauseMs = static_cast<uint32_t>(std::strtoul(argv[5], nullptr, 10));
  File::StreamRecord* data = nullptr;
  File::StreamRecord* lock = nullptr;
  const std::string lockPath = path + ".lock";
  if (!File::Open(path.c_str(), File::OpenRead | File::OpenWrite | File::OpenReadShared, &data)) return 3;
  if (!File::Open(lockPath.c_str(), File::OpenRead | File::OpenWrite, &lock)) return 4;
  Storage::PartialFile store(size, version, data, lock, lockPath.c_str(), false);
  if (!store.LoadOrReinitialize()) return 5;
  const uint32_t block = static_cast<uint32_t>(store.GetBlockSize());
  std::string buffer(block, '\0');
  Storage::FetchRequest request;
  request.location = argv[4];
  request.retryCount = 3;
  for (uint64_t offset = 0; offset < size; offset += block) {
    const uint32_t count = static_cast<uint32_t>(size - offset < block ? size - offset : block);
    if (store.HasRange(static_cast<int64_t>(offset), count)) continue;
    if (!Streaming::Transport::DownloadURL(request, buffer.data(), size, static_cast<int64_t>(offset), count)) return 6;
    if (!store.WriteBlocks(buffer.data(), static_cast<int64_t>(offset), count) || !store.Flush()) return 7;
    std::printf("block %llu\n", static_cast<unsigned long long>(offset / block));
    std::fflush(stdout);
    if (pauseMs != 0) Thread::Sleep(pauseMs);
  }
  store.Close();
  return 0;
}
