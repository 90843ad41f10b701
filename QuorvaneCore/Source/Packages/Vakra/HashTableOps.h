// Changing an archive's classic hash table: inserting a new file and rebuilding the table at
// another size from the name map. The archive object is passed, and locked while it changes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Quorvane/Vakra/FileEntry.h"
#include "TableEntries.h"

namespace Quorvane::Vakra {

struct Archive;

// What an insertion changed, so that a create that fails afterwards can take it back.
struct HashSlotUndo {
  int32_t slot = -1;
  HashEntry previous{};
  size_t rowCount = 0;  // rows before the new one was appended
};

// Stores the name in the first free or deleted slot from its index hash, with the archive's
// locale and platform, and appends the row. A full table is grown once (doubled, at least
// 65536 slots); false when it stays full.
bool InsertHashEntry(Archive* archive, const char* name, const FileEntry& row, uint32_t blockIndex,
                     HashSlotUndo* undo);
// Puts the slot back as it was and drops the appended row.
void UndoHashEntry(Archive* archive, const HashSlotUndo& undo);

// Rebuilds the table with slots slots (a power of two) from the name map; deleted slots are not
// carried over. False, leaving the table as it was, when the listfile is incomplete, a used
// slot has no name, or the new table has no room.
bool GrowHashTable(Archive* archive, uint32_t slots);

}  // namespace Quorvane::Vakra
