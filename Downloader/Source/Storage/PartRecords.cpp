#include "Storage/PartRecords.h"

#include <iterator>

#include "Downloader/StorageFile.h"
#include "Quorvane/Sys/ByteOrder.h"

namespace Downloader {

namespace File = Quorvane::File;

void EncodePartHeader(uint64_t offset, int64_t length, uint8_t out[16]) {
  Quorvane::Bytes::StoreLE64(out, offset);
  Quorvane::Bytes::StoreLE64(out + 8, static_cast<uint64_t>(length));
}

void ForgetPartRecords(PartIndex* index, uint64_t offset, uint64_t length) {
  if (length == 0) return;
  const uint64_t end = length > UINT64_MAX - offset ? UINT64_MAX : offset + length;
  auto& records = index->records;
  auto it = records.lower_bound(offset);
  if (it != records.begin()) {
    auto before = std::prev(it);
    if (before->second.length > offset - before->first) it = before;
  }
  while (it != records.end() && it->first < end) {
    index->total -= it->second.length;
    it = records.erase(it);
  }
}

void EnterPartRecord(PartIndex* index, const PartRecord& record) {
  ForgetPartRecords(index, record.offset, record.length);
  index->records[record.offset] = record;
  index->total += record.length;
}

const PartRecord* FindPartRecord(const PartIndex& index, uint64_t offset) {
  auto it = index.records.upper_bound(offset);
  if (it == index.records.begin()) return nullptr;
  --it;
  const PartRecord& record = it->second;
  return offset - record.offset < record.length ? &record : nullptr;
}

PartScan ScanPartFile(File::StreamRecord* file, uint64_t fileSize, ProgressCallback* progress, PartIndex* index,
                      uint64_t* end) {
  File::FileInfo info{};
  if (!File::GetFileInfoForHandle(file, &info) || info.size < 0) return PartScan::kFailed;
  const uint64_t partSize = static_cast<uint64_t>(info.size);
  uint64_t position = 0;
  while (position < partSize) {
    uint8_t header[kPartRecordHeaderSize];
    uint32_t count = sizeof header;
    if (partSize - position < sizeof header) break;  // a header cut short
    if (!File::ReadAt(file, header, static_cast<int64_t>(position), &count, 0)) return PartScan::kFailed;
    if (count != sizeof header) break;
    const uint64_t offset = Quorvane::Bytes::LoadLE64(header);
    const int64_t length = static_cast<int64_t>(Quorvane::Bytes::LoadLE64(header + 8));
    const uint64_t room = partSize - position - sizeof header;
    if (length < 0 || static_cast<uint64_t>(length) > room) break;  // its data cut short
    const uint64_t size = static_cast<uint64_t>(length);
    if (size > 0 && offset <= fileSize && size <= fileSize - offset) {
      EnterPartRecord(index, PartRecord{position, offset, size});
    }
    position += sizeof header + size;
    if (progress != nullptr && !progress->OnBytes(1)) return PartScan::kStopped;
  }
  if (position < partSize && !File::SetEndOfFile(file, static_cast<int64_t>(position))) return PartScan::kFailed;
  *end = position;
  return PartScan::kDone;
}

}  // namespace Downloader
