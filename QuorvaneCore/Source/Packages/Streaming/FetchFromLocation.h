// Locations of streamed files: the URL of a file on a server chosen from the manifests, and the
// handlers that fetch a byte range from a location by its scheme ("file://", "http://"). They
// keep the storage namespace of the sources that call them, but read the manifests, so they
// live with streaming.
#pragma once

#include <cstdint>

#include "Quorvane/Sys/Containers.h"

namespace Quorvane::Streaming::Manifests {
class TransportItem;
}

namespace Quorvane::Storage {

struct FetchRequest {
  const Streaming::Manifests::TransportItem* transport = nullptr;  // a copy's address, or null
  STL::String location;
  int32_t retryCount = 5;
};

// The chosen server's location, then the file's path and name; empty when the manifests list no
// such file or no server of it has a positive weight now.
STL::String BuildFileLocation(const STL::String& fileKey);
// The maxretry of the first server (by name) whose location starts the location; 5 otherwise.
int32_t GetServerMaxRetry(const STL::String& location, const STL::String& fileKey);
// Switches off every server whose location starts the location and that allows it.
void DeactivateServers(const STL::String& location, const STL::String& fileKey);

// Picks the handler by the location's scheme (any case); false for any other scheme.
bool FetchFromLocation(const FetchRequest& request, void* destination, uint64_t dataSize, int64_t offset,
                       uint32_t count);
bool FetchFromLocalFile(const FetchRequest& request, void* destination, uint64_t dataSize, int64_t offset,
                        uint32_t count);

}  // namespace Quorvane::Storage
