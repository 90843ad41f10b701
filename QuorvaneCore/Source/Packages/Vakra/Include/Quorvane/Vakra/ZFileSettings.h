// Small settings of the archive API: per archive (checksums, compression, caller context) and
// process-wide (read retry, default file flags).
#pragma once

#include <cstdint>

#include "Quorvane/Vakra/CompressionPair.h"

namespace Quorvane::Vakra {
struct Archive;
}

// Per archive; each holds the archive's lock and answers false for an unknown handle.
bool ZFileGetChecksumFlags(Quorvane::Vakra::Archive* archive, uint32_t* flags);
// 1 CRC32, 4 MD5, 5 both, 0 none: the checksums computed for files written into the archive.
bool ZFileSetChecksumFlags(Quorvane::Vakra::Archive* archive, uint32_t flags);
// Replaces the compression list used for written sectors (count 0 empties it).
bool ZFileSetCompressionTypes(Quorvane::Vakra::Archive* archive, uint32_t count,
                              const Quorvane::Vakra::CompressionPair* pairs);
bool ZFileSetArchiveContext(Quorvane::Vakra::Archive* archive, void* context);
// Sends the reopen request down the container stream, for example after the file underneath was
// replaced.
bool ZFileReopenArchiveStream(Quorvane::Vakra::Archive* archive);

// Whether ZFileReadFile retries once after a failed read (on by default).
void ZFileSetReadRetry(bool retry);

namespace Quorvane::Vakra {

bool GetReadRetry();
// The two low bits of the default flags for opening a file without naming an archive.
uint32_t GetDefaultFileFlags();

}  // namespace Quorvane::Vakra
