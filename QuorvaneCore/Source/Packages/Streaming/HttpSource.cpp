/*
 * Reads a range by choosing a server, looking up the file's retry limit and transport, and
 * fetching. The location chosen at the start serves all later steps, so the retry limit and any
 * switching off concern the location that was tried.
 */
#include "HttpSource.h"

#include "FetchFromLocation.h"
#include "Quorvane/Streaming/ManifestDatabase.h"
#include "Quorvane/Sys/Debug.h"

namespace Quorvane::Storage {

bool HttpSource::Read(void* destination, int64_t offset, uint32_t count) {
  using Streaming::Manifests::GetManifestDatabase;
  FetchRequest request;
  request.location = BuildFileLocation(fileKey_);
  if (request.location.empty()) {
    Debug::ReportError(0, Debug::kFacilityStorage, "HttpSource::Read - no active server holds %s", fileKey_.c_str());
    return false;
  }
  // The fetch works on a copy of the transport, so the database's lock is not held meanwhile.
  Streaming::Manifests::TransportItem transport;
  {
    Streaming::Manifests::ManifestDatabase* database = GetManifestDatabase();
    Thread::ScopedLock lock(database->GetMutex());
    const Streaming::Manifests::TransportItem* found = database->GetFileTransport(fileKey_);
    if (found != nullptr) {
      // The copy is declared outside the locked block because request.transport must stay valid
      // until the fetch returns. Without a transport the pointer stays null and an HTTP fetch
      // reads plain bytes.
      transport = *found;
      request.transport = &transport;
    }
  }
  request.retryCount = GetServerMaxRetry(request.location, fileKey_);
  const bool fetched = FetchFromLocation(request, destination, dataSize_, offset, count);
  if (!fetched) DeactivateServers(request.location, fileKey_);
  return fetched;
}

}  // namespace Quorvane::Storage
