// The tables of an open archive: loading them on first use, resetting them to an empty archive,
// and the table-level look-ups the file functions build on. Every function here takes the
// archive object (never a handle) and locks it while it touches the tables.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Quorvane::Vakra {

struct Archive;

inline constexpr uint64_t kNoDataPositionFound = INT64_MAX;

// The archive whose tables a look-up in this one uses: the parent of a view, else itself.
Archive* TablesArchive(Archive* archive);

// Reads the hash, block and hi-block tables and the attributes, once. A table that cannot be
// read or does not fit the container leaves an empty archive that refuses changes; the open
// itself does not fail.
void LoadTables(Archive* archive);
// True once a table of the archive failed to load: the archive then refuses every change.
bool TablesDamaged(const Archive* archive);
// Empties the archive: no files, a hash table of hashSlots empty slots, tables marked loaded.
void ResetTables(Archive* archive, uint32_t hashSlots);

// The hash slot of the name: an exact match of the archive's locale and platform at once, else
// (with allowNeutral) the last slot in probe order whose locale and platform are neutral or
// the current ones. -1 when there is none.
int32_t FindHashSlot(Archive* archive, const char* name, bool allowNeutral);
// The block of the name in the tables that find it: the extended hash table when the archive
// has one instead of a classic table, else the classic table with the neutral fallback. -1
// when the name is not there.
int32_t FindNamedBlock(Archive* archive, const char* name);

// Drops the name's file (slot -1: looked up with the neutral fallback): out of the name map,
// its row no longer in use, its slot freed, and its space given back when it was the last
// allocation of this session. False when the name is not in the archive.
bool RemoveByName(Archive* archive, const char* name, int32_t slot);

// Absolute position of the named file's data, or kNoDataPositionFound.
uint64_t GetDataPosition(Archive* archive, const char* name);
// The smallest data position of "(fileinfo)", "(names)" and "(sign)", or kNoDataPositionFound.
uint64_t GetSpecialFilesStart(Archive* archive);
// The block whose recorded MD5 this is (the lowest index among equals), or -1.
int32_t FindBlockByMD5(Archive* archive, const uint8_t md5[16]);

// Makes the extended hash table from the listfile text (null: from "(names)") and the classic
// hash table, for the archive's extended block table. An archive without a listfile gets an
// empty table. On failure the archive keeps its classic hash table; on success, with
// dropHashTable, the classic one is emptied.
bool RebuildHetFromListfile(Archive* archive, const char* text, size_t length, bool dropHashTable);
// Reads the extended block and hash tables of a version-3 archive; false, leaving none, when
// either cannot be read.
bool LoadExtendedTables(Archive* archive);

// Reads length bytes of a table at an absolute container position; with raw chunk MD5s in
// use, the bytes must match the expected MD5 or be repaired.
bool ReadTableBytes(Archive* archive, void* buffer, uint64_t position, uint32_t length, const uint8_t expectedMd5[16]);

}  // namespace Quorvane::Vakra
