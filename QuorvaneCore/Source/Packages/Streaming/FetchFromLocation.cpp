/*
 * Builds a file's location from the manifest database, then carries out reads from a location
 * through a table of scheme handlers. The functions that consult the database hold its mutex for
 * their whole body, but the fetch takes no lock here, so a slow transfer does not hold up other
 * users of the manifests. A caller builds the location first, then passes it back for the retry
 * count and, after a failure, to switch servers off.
 */
#include "FetchFromLocation.h"

#include "DownloadURL.h"
#include "Quorvane/Streaming/ManifestDatabase.h"
#include "Quorvane/Sys/Debug.h"
#include "Quorvane/Sys/File.h"
#include "Quorvane/Sys/String.h"

namespace Quorvane::Storage {

namespace {

using Streaming::Manifests::GetManifestDatabase;
using Streaming::Manifests::ManifestDatabase;

// An empty prefix matches nothing; otherwise a server without a location would match every
// location.
bool StartsWithNoCase(const STL::String& text, const STL::String& prefix) {
  return !prefix.empty() && text.size() >= prefix.size() &&
         String::EqualNoCaseN(text.c_str(), prefix.c_str(), prefix.size());
}

using Handler = bool (*)(const FetchRequest&, void*, uint64_t, int64_t, uint32_t);

struct SchemeHandler {
  const char* prefix;
  Handler handler;
};

const SchemeHandler kHandlers[] = {
    {"file://", &FetchFromLocalFile},
    {"http://", &Streaming::Transport::DownloadURL},
};

}  // namespace

STL::String BuildFileLocation(const STL::String& fileKey) {
  ManifestDatabase* database = GetManifestDatabase();
  Thread::ScopedLock lock(database->GetMutex());
  // The item points into the database, so the lock must last from this lookup until its path and
  // name are copied.
  const Streaming::Manifests::FileItem* item = database->FindFileItem(fileKey);
  if (item == nullptr) return STL::String();
  STL::String location = database->ChooseServer(item->validServers);
  if (location.empty()) return location;
  location.append(item->path).append(item->fileName);
  return location;
}

int32_t GetServerMaxRetry(const STL::String& location, const STL::String& fileKey) {
  ManifestDatabase* database = GetManifestDatabase();
  Thread::ScopedLock lock(database->GetMutex());
  if (database->FindFileItem(fileKey) == nullptr) return 5;
  for (const auto& [name, server] : database->servers) {
    if (StartsWithNoCase(location, server.location)) return server.maxRetry;
  }
  return 5;
}

void DeactivateServers(const STL::String& location, const STL::String& fileKey) {
  ManifestDatabase* database = GetManifestDatabase();
  Thread::ScopedLock lock(database->GetMutex());
  if (database->FindFileItem(fileKey) == nullptr) return;
  for (auto& [name, server] : database->servers) {
    if (server.canDeactivate > 0 && StartsWithNoCase(location, server.location)) server.active = false;
  }
}

bool FetchFromLocation(const FetchRequest& request, void* destination, uint64_t dataSize, int64_t offset,
                       uint32_t count) {
  for (const SchemeHandler& entry : kHandlers) {
    if (String::EqualNoCaseN(request.location.c_str(), entry.prefix, String::Length(entry.prefix))) {
      return entry.handler(request, destination, dataSize, offset, count);
    }
  }
  Debug::ReportError(0, Debug::kFacilityStorage, "FetchFromLocation - no handler for the location %.200s",
                     request.location.c_str());
  return false;
}

bool FetchFromLocalFile(const FetchRequest& request, void* destination, uint64_t, int64_t offset, uint32_t count) {
  if (offset < 0) return false;
  const char* path = request.location.c_str() + 7;
  File::StreamRecord* file = nullptr;
  if (!File::Open(path, File::OpenRead | File::OpenReadShared | File::OpenMustExist, &file)) return false;
  // Goes in as the wanted size and comes back as the size read, so a range running past the end of
  // the file fails as a short read.
  uint32_t got = count;
  const bool read = File::ReadAt(file, destination, offset, &got, 0) && got == count;
  File::Close(file);
  return read;
}

}  // namespace Quorvane::Storage
