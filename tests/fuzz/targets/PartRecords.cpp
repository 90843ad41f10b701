#include <algorithm>
#include <string>
#include <string_view>

#include "Downloader/StorageFile.h"
#include "Quorvane/Sys/File.h"
#include "fuzz/FuzzTargets.h"
#include "fuzz/targets/Scratch.h"

namespace QuorvaneFuzz {

using namespace Downloader;

namespace {

uint64_t FileSize(const std::string& path) {
  Quorvane::File::FileInfo info{};
  return Quorvane::File::GetFileInfo(path.c_str(), &info) && info.size > 0 ? static_cast<uint64_t>(info.size) : 0;
}

}  // namespace

int PartRecordsOpen(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // The finished file's size: no larger than the input could describe, so filling it stays cheap.
  const uint64_t fileSize = (static_cast<uint64_t>(data[0]) << 8 | data[1]) % (size + 4096);
  const std::string path = ScratchPath("loose.bin");
  QV_FUZZ_CHECK(WriteScratchFile(path + kPartSuffix, std::string_view(reinterpret_cast<const char*>(data) + 2, size - 2)));
  TorrentFileEntry entry;
  entry.path = "loose.bin";
  entry.localPath = path.c_str();
  entry.length = fileSize;
  StorageFilePtr file = CreateLooseStorageFile(entry, nullptr);
  if (file == nullptr) return 0;
  // Opening never grows what it found; an empty one is a new download and takes the in-place layout.
  QV_FUZZ_CHECK(size == 2 || FileSize(path + kPartSuffix) <= size - 2);

  // Every range it says it holds reads back in full; the records it kept never claim more.
  Quorvane::STL::Vector<uint8_t> buffer(4096);
  for (uint64_t offset = 0; offset < fileSize; offset += 512) {
    const uint64_t length = std::min<uint64_t>(512, fileSize - offset);
    if (!file->HasRange(offset, length)) continue;
    int32_t count = static_cast<int32_t>(length);
    QV_FUZZ_CHECK(file->Read(offset, buffer.data(), &count) && count == static_cast<int32_t>(length));
  }
  // Nothing reads past the finished file's end, whatever a record claims.
  int32_t beyond = 1;
  QV_FUZZ_CHECK(!file->Read(fileSize, buffer.data(), &beyond));
  // Fills what is missing in blocks of 512 (a block a record covers is left alone); at the end
  // the finished file is there at its size and the ".part" file is gone.
  const Quorvane::STL::Vector<uint8_t> fill(512, 0xab);
  for (uint64_t offset = 0; offset < fileSize && !file->IsFinished(); offset += 512) {
    int32_t count = static_cast<int32_t>(std::min<uint64_t>(512, fileSize - offset));
    int32_t probe = count;
    if (file->Read(offset, buffer.data(), &probe)) continue;
    if (!file->Write(offset, fill.data(), &count)) break;
  }
  if (file->IsFinished()) {
    QV_FUZZ_CHECK(Quorvane::File::Exists((path + kPartSuffix).c_str()) == Quorvane::File::kKindMissing);
    QV_FUZZ_CHECK(FileSize(path) == fileSize);
    QV_FUZZ_CHECK(file->HasRange(0, fileSize));
  }
  file.reset();
  return 0;
}

}  // namespace QuorvaneFuzz
