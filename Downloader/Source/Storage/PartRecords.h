// The records of a ".part" file and the index that finds them by offset in the finished file.
#pragma once

#include <cstdint>

#include "Downloader/ProgressCallback.h"
#include "Quorvane/Sys/Containers.h"
#include "Quorvane/Sys/File.h"

namespace Downloader {

struct PartRecord {
  uint64_t position = 0;  // of the header in the ".part" file; the data follows it
  uint64_t offset = 0;    // in the finished file
  uint64_t length = 0;
};

// The records by offset (they never overlap) and the sum of their lengths.
struct PartIndex {
  Quorvane::STL::Map<uint64_t, PartRecord> records;
  uint64_t total = 0;
};

void EncodePartHeader(uint64_t offset, int64_t length, uint8_t out[16]);

// Enters the record; whatever it overlaps leaves the index (the later record wins).
void EnterPartRecord(PartIndex* index, const PartRecord& record);
// The record that holds the offset, or null.
const PartRecord* FindPartRecord(const PartIndex& index, uint64_t offset);
// Drops every record that overlaps [offset, offset + length).
void ForgetPartRecords(PartIndex* index, uint64_t offset, uint64_t length);

enum class PartScan { kDone, kStopped, kFailed };

// Reads the records of the open ".part" file from its start into index, for a finished file of
// fileSize bytes. A record that runs past the end of the ".part" file (a write cut short), or a
// header cut short, ends the records: the file is cut back to the end of the last whole record
// so that later records are appended where a scan will find them. A record that lies outside
// the finished file is skipped. Each record is reported to OnBytes(1) when progress is given.
// *end receives where the next record goes.
PartScan ScanPartFile(Quorvane::File::StreamRecord* file, uint64_t fileSize, ProgressCallback* progress,
                      PartIndex* index, uint64_t* end);

// The ".part" file written in place: the data at its offsets in the finished file, then at the
// file's size a mark, then one entry (offset, length, as a record's header) for each block
// written, after its data.
inline constexpr uint64_t kInPlaceMarkSize = 16;
bool WriteInPlaceMark(Quorvane::File::StreamRecord* file, uint64_t fileSize);
// The open file of partSize bytes holds the mark at fileSize.
bool HasInPlaceMark(Quorvane::File::StreamRecord* file, uint64_t fileSize, uint64_t partSize);
// As ScanPartFile, for the entries behind the mark; an entry cut short is cut off.
PartScan ScanInPlaceEntries(Quorvane::File::StreamRecord* file, uint64_t fileSize, ProgressCallback* progress,
                            PartIndex* index, uint64_t* end);

}  // namespace Downloader
