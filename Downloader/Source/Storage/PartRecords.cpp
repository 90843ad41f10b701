/*
 * Stores and recovers what a ".part" file holds. Both scans walk the headers in file order and
 * pass the usable ones to EnterPartRecord, so replaying the file gives the same index as the
 * writes did. ScanPartFile steps over the data between headers, while ScanInPlaceEntries finds the
 * headers packed behind the mark. Both cut off a torn tail, and set *end only when they return
 * kDone.
 */
#include "Storage/PartRecords.h"

#include <cstring>
#include <iterator>

#include "Downloader/StorageFile.h"
#include "Quorvane/Sys/ByteOrder.h"

namespace Downloader {

namespace File = Quorvane::File;

void EncodePartHeader(uint64_t offset, int64_t length, uint8_t out[16]) {
  Quorvane::Bytes::StoreLE64(out, offset);
  Quorvane::Bytes::StoreLE64(out + 8, static_cast<uint64_t>(length));
}

// A record goes as a whole even if only part of it is hit: with 100 to 149 stored, forgetting 120
// to 129 drops all 50 bytes from the index and from total.
void ForgetPartRecords(PartIndex* index, uint64_t offset, uint64_t length) {
  if (length == 0) return;
  const uint64_t end = length > UINT64_MAX - offset ? UINT64_MAX : offset + length;
  auto& records = index->records;
  auto it = records.lower_bound(offset);
  if (it != records.begin()) {
    auto before = std::prev(it);
    // Records never overlap, so only the nearest one before the offset can reach into the range.
    if (before->second.length > offset - before->first) it = before;
  }
  while (it != records.end() && it->first < end) {
    index->total -= it->second.length;
    it = records.erase(it);
  }
}

// The length must be above zero: for zero nothing is forgotten first, and a record replaced at the
// same offset would stay counted in total. Entering 8 to 23 over a stored 0 to 15 leaves total at
// 16, and bytes 0 to 7 are no longer held.
void EnterPartRecord(PartIndex* index, const PartRecord& record) {
  ForgetPartRecords(index, record.offset, record.length);
  index->records[record.offset] = record;
  index->total += record.length;
}

const PartRecord* FindPartRecord(const PartIndex& index, uint64_t offset) {
  auto it = index.records.upper_bound(offset);
  if (it == index.records.begin()) return nullptr;
  // Now the last record that starts at or before the offset, so the subtraction below cannot wrap.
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
    // Checked before position moves, so position stays at the start of the torn record, where the
    // cut is made.
    if (length < 0 || static_cast<uint64_t>(length) > room) break;  // its data cut short
    const uint64_t size = static_cast<uint64_t>(length);
    // Comparing with fileSize - offset avoids offset + size, which could overflow for a damaged
    // header.
    if (size > 0 && offset <= fileSize && size <= fileSize - offset) {
      EnterPartRecord(index, PartRecord{position, offset, size});
    }
    position += sizeof header + size;
    // A stop leaves the file uncut; the records entered so far remain in the index.
    if (progress != nullptr && !progress->OnBytes(1)) return PartScan::kStopped;
  }
  if (position < partSize && !File::SetEndOfFile(file, static_cast<int64_t>(position))) return PartScan::kFailed;
  *end = position;
  return PartScan::kDone;
}

namespace {
constexpr uint8_t kInPlaceMark[kInPlaceMarkSize] = {0x89, 'Q', 'V', 'P', 'A', 'R', 'T', ' ',
                                                    'i', 'n', 'p', 'l', 'a', 'c', 'e', 0x01};
}  // namespace

bool WriteInPlaceMark(File::StreamRecord* file, uint64_t fileSize) {
  return File::WriteAtCount(file, kInPlaceMark, static_cast<int64_t>(fileSize), sizeof kInPlaceMark, 0);
}

bool HasInPlaceMark(File::StreamRecord* file, uint64_t fileSize, uint64_t partSize) {
  // The size is compared first because the unsigned difference would wrap for a file shorter than
  // fileSize.
  if (partSize < fileSize || partSize - fileSize < kInPlaceMarkSize) return false;
  uint8_t mark[kInPlaceMarkSize];
  uint32_t count = sizeof mark;
  return File::ReadAt(file, mark, static_cast<int64_t>(fileSize), &count, 0) && count == sizeof mark &&
         std::memcmp(mark, kInPlaceMark, sizeof mark) == 0;
}

// Call this only once HasInPlaceMark has accepted the file: the loop subtracts position from
// partSize unsigned and relies on the mark being there in full.
PartScan ScanInPlaceEntries(File::StreamRecord* file, uint64_t fileSize, ProgressCallback* progress, PartIndex* index,
                            uint64_t* end) {
  File::FileInfo info{};
  if (!File::GetFileInfoForHandle(file, &info) || info.size < 0) return PartScan::kFailed;
  const uint64_t partSize = static_cast<uint64_t>(info.size);
  uint64_t position = fileSize + kInPlaceMarkSize;
  // Read in runs of entries: a file of many blocks has many of them.
  constexpr uint32_t kRun = 4096;
  Quorvane::STL::Vector<uint8_t> run(kRun * kPartRecordHeaderSize);
  // With a fileSize of 1000 and 1050 bytes in the file, entries start at 1016; two of 16 bytes
  // fit, and the last 2 bytes are cut off.
  while (partSize - position >= kPartRecordHeaderSize) {
    const uint64_t whole = (partSize - position) / kPartRecordHeaderSize;
    const uint32_t entries = static_cast<uint32_t>(whole < kRun ? whole : kRun);
    uint32_t count = entries * kPartRecordHeaderSize;
    if (!File::ReadAt(file, run.data(), static_cast<int64_t>(position), &count, 0)) return PartScan::kFailed;
    // The size taken above promised these bytes, so a short read is a failure here and not a torn
    // tail.
    if (count != entries * kPartRecordHeaderSize) return PartScan::kFailed;
    for (uint32_t i = 0; i < entries; ++i) {
      const uint8_t* entry = run.data() + static_cast<size_t>(i) * kPartRecordHeaderSize;
      const uint64_t offset = Quorvane::Bytes::LoadLE64(entry);
      const int64_t length = static_cast<int64_t>(Quorvane::Bytes::LoadLE64(entry + 8));
      // An entry that fails this is skipped, but position still moves past it, since every entry
      // has the same size.
      if (length > 0 && offset <= fileSize && static_cast<uint64_t>(length) <= fileSize - offset) {
        EnterPartRecord(index, PartRecord{position, offset, static_cast<uint64_t>(length)});
      }
      position += kPartRecordHeaderSize;
      if (progress != nullptr && !progress->OnBytes(1)) return PartScan::kStopped;
    }
  }
  if (position < partSize && !File::SetEndOfFile(file, static_cast<int64_t>(position))) return PartScan::kFailed;
  *end = position;
  return PartScan::kDone;
}

}  // namespace Downloader
