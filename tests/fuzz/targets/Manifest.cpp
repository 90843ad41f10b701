#include <stdlib.h>
#include <strings.h>
#include <unistd.h>

#include <climits>
#include <string>

#include "Quorvane/Streaming/ManifestDatabase.h"
#include "Quorvane/Streaming/ManifestReaders.h"
#include "fuzz/FuzzTargets.h"

namespace QuorvaneFuzz {

namespace {

using namespace Quorvane::Streaming::Manifests;

// Chained manifests are never fetched: every URL fails as an unreachable server would.
bool NoServer(const char*, Quorvane::STL::String* text, int32_t* result) {
  text->clear();
  *result = 1;
  return false;
}

// File lines of size 0 make folders relative to the working folder: keep them in a private one.
const std::string& ScratchFolder() {
  static const std::string folder = [] {
    char pattern[] = "/tmp/qvfuzz-manifest-XXXXXX";
    const char* made = mkdtemp(pattern);
    return std::string(made != nullptr ? made : "/tmp");
  }();
  return folder;
}

}  // namespace

int ManifestParse(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  char previous[PATH_MAX];
  if (getcwd(previous, sizeof previous) == nullptr || chdir(ScratchFolder().c_str()) != 0) return 0;
  const char* text = reinterpret_cast<const char*>(data + 1);
  const size_t length = size - 1;
  ReadOptions options;
  options.remote = true;
  options.fetch = &NoServer;
  {
    ManifestDatabase database;
    switch (data[0] % 4) {
      case 0: ManifestInfo::ReadDirectFileFromBuffer(&database, text, length, options); break;
      case 1: FileManifest::ReadDirectFileFromBuffer(&database, text, length, options); break;
      default: ManifestInfo::ReadDirectFileFromBuffer(&database, text, length, {false, &NoServer}); break;
    }
    database.ResolveManifests();
    (void)database.ChooseServer({});
    for (const auto& [key, item] : database.files) {
      QV_FUZZ_CHECK(item.size <= static_cast<uint64_t>(kMaxFileSize));
      if (item.transport != nullptr) QV_FUZZ_CHECK(item.transport->md5Size > 0);
      (void)database.ChooseServer(item.validServers);
    }
    for (const auto& [name, server] : database.servers) {
      // A server from outside never points at local files.
      if (data[0] % 4 < 2) QV_FUZZ_CHECK(strncasecmp(server.location.c_str(), "file://", 7) != 0);
      for (const UsagePeriod& period : server.schedule) (void)server.GetUsageAt(period.time);
    }
  }
  QV_FUZZ_CHECK(chdir(previous) == 0);
  return 0;
}

}  // namespace QuorvaneFuzz
