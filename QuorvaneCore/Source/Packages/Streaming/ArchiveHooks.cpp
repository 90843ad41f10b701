/*
 * Connects the archive library to streaming through two hooks, one that marks a damaged range as
 * remote and one that queries a range. Both are set and cleared together.
 */
#include "ArchiveHooks.h"

#include "Quorvane/Streaming/StorageEntry.h"
#include "Quorvane/Streaming/StorageMap.h"
#include "Quorvane/Streaming/StreamingLayer.h"
#include "Quorvane/Vakra/RemoteRangeMarker.h"
#include "Quorvane/Vakra/ZFileRead.h"
#include "Quorvane/Vakra/ZFileStreaming.h"

namespace Quorvane::Streaming {

namespace {

class StorageRemoteRangeMarker : public Vakra::RemoteRangeMarker {
 public:
  // Returns false for a file that has no streaming entry, as there is nothing to mark.
  bool MarkRangeRemote(File::StreamRecord* file, uint64_t offset, uint32_t count) override {
    StorageEntry* entry = StreamedEntry(file);
    return entry != nullptr && entry->MarkRange(offset, count, kBlockRemote);
  }
};

StorageRemoteRangeMarker gMarker;

int32_t QueryArchiveRange(const char* archiveName, uint64_t offset, uint64_t length) {
  // QueryRange takes a 32-bit length, so a longer range is clamped; a plain cast would turn 4 GiB
  // into zero.
  if (length > UINT32_MAX) length = UINT32_MAX;
  return QueryRange(archiveName, offset, static_cast<uint32_t>(length));
}

}  // namespace

void InstallArchiveHooks() {
  Vakra::SetRemoteRangeMarker(&gMarker);
  Vakra::SetStreamedRangeQuery(&QueryArchiveRange);
}

void RemoveArchiveHooks() {
  Vakra::SetStreamedRangeQuery(nullptr);
  Vakra::SetRemoteRangeMarker(nullptr);
}

uint64_t StoredLengthWithDigests(Vakra::Archive* archive, uint64_t storedSize) {
  return Vakra::StoredLengthWithChecksums(archive, storedSize);
}

}  // namespace Quorvane::Streaming
