// Per-file rows of an archive. Every part of the library reads and writes a file's row through
// these, which go to the extended block table when the archive has one and to the classic file
// table otherwise.
#pragma once

#include <cstdint>

#include "Quorvane/Vakra/FileEntry.h"

namespace Quorvane::Vakra {

struct Archive;

// Rows of the BET when there is one, else of the file table.
uint32_t FileRowCount(const Archive* archive);

// A copy of row index, with the attributes the archive keeps. An index past the rows, or a BET
// entry that cannot be read, gives an all-zero row, which is not in use.
FileEntry GetFileRow(const Archive* archive, uint32_t index);
// Some row marks a deletion: one loaded with the tables, or one stored since.
bool HoldsDeletionMarkers(const Archive* archive);

// Stores the row into the classic file table; false for an index past it.
bool SetFileRow(Archive* archive, uint32_t index, const FileEntry& row);

// Without a BET each writes the row's field. With one, only what the archive's open flags keep
// (CRC32 0x80, time 0x100, MD5 0x40, verify mark 0x200 as the extra bit, patch mark 0x1000,
// which is only ever set this way).
void SetFileCRC32(Archive* archive, uint32_t index, uint32_t crc32);
void SetFileTime(Archive* archive, uint32_t index, uint32_t timeLow, uint32_t timeHigh);
void SetFileMD5(Archive* archive, uint32_t index, const uint8_t md5[16]);
void SetVerifyMark(Archive* archive, uint32_t index, bool mark);
void SetPatchMark(Archive* archive, uint32_t index, bool mark);

// A table for the archive's rows (file table and open flags), fitted to them. With
// dropFileTable the classic file table is emptied afterwards. False, changing nothing, when a
// row cannot be stored (a file being written has no position yet).
bool BuildBetTable(Archive* archive, bool dropFileTable);
// Grows the archive's HET by one hash bit and gives its BET a zeroed name hash 2 array of
// bits - 8; hashBits is the size before and after. False at 64 bits or without both tables.
bool GrowHetHash(Archive* archive, uint32_t* hashBits);

}  // namespace Quorvane::Vakra
