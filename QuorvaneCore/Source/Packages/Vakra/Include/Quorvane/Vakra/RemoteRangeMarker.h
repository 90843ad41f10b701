// What repair on demand needs of the streaming storage: forgetting a byte range of a streamed
// container locally, so that the next read downloads it again. The streaming module installs its
// marker when it starts; without one nothing can be fetched again and every repair answers false.
#pragma once

#include <cstdint>

namespace Quorvane::File {
struct StreamRecord;
}
namespace System_Vakra {
class FileHandle;
}

namespace Quorvane::Vakra {

class RemoteRangeMarker {
 public:
  virtual ~RemoteRangeMarker() = default;
  // Marks the range of the file behind the File API handle remote; false when that file is not
  // streamed (it has no storage entry).
  virtual bool MarkRangeRemote(Quorvane::File::StreamRecord* file, uint64_t offset, uint32_t count) = 0;
};

// Installs the marker (null removes it). It must stay valid until it was replaced and every read
// that may repair has ended.
void SetRemoteRangeMarker(RemoteRangeMarker* marker);

// Marks a range of the container through the installed marker; false without a marker, for an
// empty handle, and for a container without a File API handle (a memory stream).
bool MarkContainerRangeRemote(const System_Vakra::FileHandle* container, uint64_t offset, uint32_t count);

}  // namespace Quorvane::Vakra
