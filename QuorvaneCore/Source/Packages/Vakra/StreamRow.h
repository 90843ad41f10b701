// Writing an entry stream's row back into its archive's file table.
#pragma once

namespace System_Vakra {

struct IOStream;

// Stores the stream's row at its row index, under the archive's lock. Nothing happens without
// an archive or for an index outside the table (the compressor stream's -1, for one).
void StoreStreamRow(IOStream* stream);

}  // namespace System_Vakra
