// Space in an archive for data being written: the data end, reservations for files being
// written, allocations at the end, and the one entry that may grow at the end while its size is
// still unknown. All positions are absolute container positions. Locks, in this order: the
// archive's mutex (for the tables the limits are read from), the growing-entry token's mutex,
// the append mutex; waiting for the token never holds the token's mutex.
#pragma once

#include <cstdint>

#include "Quorvane/Vakra/ZFileStreaming.h"

namespace Quorvane::Vakra {

struct Archive;

// When the data end is not known yet: the end of the in-use file data, at least the end of the
// header (base + headerSize). Clears the reservations.
void ComputeDataEnd(Archive* archive, uint32_t headerSize);

// Promises space to a file about to be written (its raw chunk MD5s included); false when the
// archive's tables could no longer address it, or when the data end is not known.
bool ReserveSpace(Archive* archive, uint64_t storedLength);

// Takes length bytes at the data end (plus raw chunk MD5 room unless withoutChunkDigests) and
// counts them off the reservations. Waits while another entry grows at the end. False when the
// data end is not known or would overflow, or at once (with an error) when the entry growing
// at the end was placed by the calling thread. A length of 0 waits for nothing.
bool AllocateAtEnd(Archive* archive, uint64_t length, bool withoutChunkDigests, uint64_t* position);

// Gives back the unused tail of the last allocation: when position + allocated is the data end,
// the data end becomes position + used. Nothing moves while an entry grows at the end.
void TrimLastAllocation(Archive* archive, uint64_t position, uint64_t allocated, uint64_t used,
                        bool withoutChunkDigests);

// Makes entry (its entry stream) the one entry growing at the data end, waiting while another
// one grows, and gives the position where its stored bytes start. False when the data end is
// not known, and at once (with an error) when the calling thread placed the entry that grows:
// it would wait for itself. headRoom bytes at that position come before the growing
// bytes (a patch entry's header): the commit then ends the data past both.
bool BeginGrowingEntry(Archive* archive, const void* entry, uint64_t* position, uint64_t headRoom = 0);
bool IsGrowingEntry(Archive* archive, const void* entry);
// True when an entry placed by the calling thread grows at the data end.
bool GrowsOnCallingThread(Archive* archive);
inline constexpr const char kOwnGrowingEntryText[] =
    "another entry written by this thread still grows at the end of the archive; finish it first";
// An entry stream opened on, or closed from, row rowIndex of the file table (nothing for a
// negative index); see Archive::openEntryRows.
void HoldEntryRow(Archive* archive, int32_t rowIndex);
void ReleaseEntryRow(Archive* archive, int32_t rowIndex);
// Ends the growth of entry: the data end moves past its stored bytes (with raw chunk MD5s) and
// the reservation made for reservedFileSize bytes is given back. Nothing happens when entry is
// not the growing one, so every path that finishes an entry may call it.
void CommitStreamedFile(Archive* archive, const void* entry, uint64_t storedSize, uint64_t reservedFileSize);

}  // namespace Quorvane::Vakra
