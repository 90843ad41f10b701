// What lies at the place of a streamed archive, and the store the streamed install reserves
// there: the streaming layer's partial file (the data at its listed size, one bit per block of
// 16384 bytes, a 24-byte trailer). An archive the streaming layer could take as it is (its own
// store of this very file, partly fetched, or a file of exactly the listed size, which it takes
// as complete) is kept in place; anything else is replaced only through the conflict manager.
#pragma once

#include <cstdint>

#include "Quorvane/Sys/Containers.h"

namespace Quorvane::File {
struct StreamRecord;
}

namespace StreamedArchive {

// The listed file a streamed archive is installed from.
struct Listing {
  bool found = false;
  uint64_t size = 0;
  uint32_t version = 0;
};

enum class Store {
  kNothing,   // nothing at the path
  kComplete,  // a file of exactly the listed size
  kPartial,   // a partial store of this file (or one the streaming layer already serves)
  kOther,     // anything else: an older archive, a damaged or foreign store
};

// size + ceil(ceil(size / 16384) / 8) + 24.
uint64_t ReservedLength(uint64_t size);

// The manifest database's key of a container: a relative one below the folder streaming resolved the
// manifests' names against, so that both meet whatever the working folder is.
Quorvane::STL::String ContainerKey(const char* container);
// A second name for the store that a run fills under its working path, in the nearest folder
// above the archive's place that stands already: the undo of a killed run deletes the working
// path (its folders too, when the run made them), and under this name the next run finds the
// blocks that were stored. Empty when there is no such folder below the root.
Quorvane::STL::String ResumeName(const char* place);
// Gives the store the resume name as a second link (a stale file there goes first); false when the
// file system refuses, and the run then goes on without it.
bool KeepForResume(const char* store, const char* resumeName);
// Removes the resume name; the store keeps its own.
void DropResumeName(const char* resumeName);
// The file item the manifests list for the container (by its canonical key), when streaming runs.
Listing FindListing(const char* container);
Store Inspect(const char* path, const Listing& listing);
inline bool KeptInPlace(Store store) { return store == Store::kComplete || store == Store::kPartial; }

// Whether an open file already is a store of a file of that size: exactly the size (complete), or
// the reserved length with a partial-file trailer for that size.
bool HoldsStoreOfLength(Quorvane::File::StreamRecord* file, uint64_t size, uint64_t reservedLength);
// Whether the file ends in a partial-file trailer (of any file).
bool HasPartialStoreTrailer(const char* path);

// Whether the archive file is planned with the conflict manager: always with the run condition
// "Install-UpdateLayout", else unless it is an archive kept in place.
bool TakesPartInConflicts(const char* path, const Listing& listing);

// A partial store of this file that an interrupted run left under one of the conflict manager's
// temporary names for the archive ("<name>.temp", "<name>.<8 hex digits>.temp") beside the
// working path; empty when there is none.
Quorvane::STL::String FindInterruptedStore(const char* archivePath, const char* workingPath, const Listing& listing);

}  // namespace StreamedArchive
