// Writing an entry stream's row back into its archive's file table.
#pragma once

namespace Quorvane::Vakra {
struct Archive;
}

namespace System_Vakra {

struct IOStream;

// Stores the stream's row at its row index, under the archive's lock. Nothing happens without
// an archive or for an index outside the table (the compressor stream's -1, for one).
void StoreStreamRow(IOStream* stream);
// The same into the given archive, for a stream that no longer holds its own.
void StoreStreamRow(IOStream* stream, Quorvane::Vakra::Archive* archive);

}  // namespace System_Vakra
