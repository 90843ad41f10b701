// Creating archives and writing their changes: an archive on disk is changed only after its
// header and tail are saved in the write-cache backup; everything that changed is written when
// the modified archive's last reference goes, tables and header last.
#pragma once

#include <cstdint>

#include "Quorvane/Vakra/ArchiveCreateParams.h"
#include "Quorvane/Vakra/ZFileCreate.h"
#include "Quorvane/Vakra/FileHandle.h"

namespace Quorvane::Vakra {

struct Archive;
class WriteSession;

// Creates an archive on an open container; the archive takes over the session (null: none), and
// ends it when it goes, also when the creation fails.
bool CreateArchiveOnContainer(System_Vakra::FileHandle* stream, const char* name, int32_t priority,
                              uint32_t userDataSize, Archive** out, const ArchiveCreateParams* params,
                              WriteSession* session);

// Makes an opened archive ready to be changed (once): its tables loaded, the backup written,
// the special entries dropped (they are written again), and the header invalidated on disk
// until the changes are written. False, with the last error set, for a read-only archive, one
// whose tables failed to load, one another archive object or process is changing (32) or has
// changed since it was opened, or when the backup cannot be written; nothing is changed then.
bool BeginArchiveChanges(Archive* archive);

// The write hook of a modified archive: the listfile, the attributes, the tables and the
// header, then the container's size. True only when every step succeeded.
bool WriteArchiveChanges(Archive* archive);

// The hash table size for a block count: 0x10000 from 0x8000 to 0xFFFF files, otherwise the
// smallest power of two (at least 4) not below 4/3 of the count.
uint32_t HashTableSizeFor(uint32_t blockCount);

// Table writers; each places its table at the data end and records it in the header.
bool WriteHashTable(Archive* archive);
bool WriteHetTable(Archive* archive);
bool WriteBetTable(Archive* archive);
bool WriteBlockTable(Archive* archive, bool* needsHighPositions, bool relocate);
bool WriteHiBlockTable(Archive* archive, bool relocate);
bool WriteArchiveHeader(Archive* archive);
bool WriteUserDataHeader(Archive* archive, uint32_t userDataSize);
// The MD5 of each chunk of the bytes, written as one 16-byte value per chunk at the position.
bool WriteChunkMD5List(const System_Vakra::FileHandle* stream, const uint8_t* bytes, uint64_t position,
                       uint64_t length, uint32_t chunkSize);

// For crash tests only: called with the name of each step of changing an archive on disk, just
// after the step (the backup, each file of the rewrite, each table, the header).
using ArchiveWriteStepHook = void (*)(const char* step);
void SetArchiveWriteStepHook(ArchiveWriteStepHook hook);
void NotifyArchiveWriteStep(const char* step);

}  // namespace Quorvane::Vakra
