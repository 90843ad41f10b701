// Writing an entry stream's row back into its archive's file table.
#pragma once

namespace Quorvane::Vakra {
struct Archive;
struct FileEntry;
}

namespace System_Vakra {

struct IOStream;

// Stores the stream's row at its row index, under the archive's lock. Nothing happens without
// an archive or for an index outside the table (the compressor stream's -1, for one).
void StoreStreamRow(IOStream* stream);
// The same into the given archive, for a stream that no longer holds its own.
void StoreStreamRow(IOStream* stream, Quorvane::Vakra::Archive* archive);
// The stream's row as the archive's file table holds it, under the archive's lock; false without
// one. Units may move the stream's own copy (the patch-file unit skips its header), the table
// never.
bool LoadStreamRow(const IOStream* stream, Quorvane::Vakra::Archive* archive, Quorvane::Vakra::FileEntry* row);
// Copies a row's sizes, time, checksums, flags and marks into the stream's row and stores it.
void CopyRowAttributes(IOStream* to, const Quorvane::Vakra::FileEntry& origin);

}  // namespace System_Vakra
