// What the streaming layer asks of the archive library: where a file's stored bytes lie, and how
// many bytes to fetch for them.
#pragma once

#include <cstdint>

#include "Quorvane/Vakra/FileEntry.h"

namespace Quorvane::File {
struct StreamRecord;
}

namespace Quorvane::Vakra {

struct Archive;

// Where the streaming layer finds a file's bytes: its tables archive, that archive's container
// file (null when the container is not a plain file) and the file's row.
struct StreamingLocation {
  Archive* archive = nullptr;
  File::StreamRecord* container = nullptr;
  FileEntry row{};
};
bool LocateFileForStreaming(Archive* archive, const char* name, const uint8_t* digest, StreamingLocation* location);

// length plus 16 bytes per started raw chunk when the archive keeps raw chunk MD5s. The archive
// is checked against the registry; an unknown one gives the length unchanged.
uint64_t StoredLengthWithChecksums(Archive* archive, uint64_t length);

}  // namespace Quorvane::Vakra
