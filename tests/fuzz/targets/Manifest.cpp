#include <strings.h>

#include <string>
#include <string_view>
#include <vector>

#include "ManifestReaders.h"
#include "Quorvane/Streaming/ManifestDatabase.h"
#include "fuzz/FuzzTargets.h"
#include "fuzz/targets/Scratch.h"

namespace QuorvaneFuzz {

namespace {

using namespace Quorvane::Streaming::Manifests;

// The replies of the server the manifests chain to: every fetch takes the next part of the
// input, whatever its URL; past the last one the server is unreachable.
struct Server {
  std::vector<std::string_view> replies;
  size_t next = 0;
};
Server gServer;

bool FromInput(const char*, Quorvane::STL::String* text, int32_t* result) {
  if (gServer.next >= gServer.replies.size()) {
    text->clear();
    *result = 1;
    return false;
  }
  const std::string_view reply = gServer.replies[gServer.next++];
  text->assign(reply.data(), reply.size());
  *result = 0;
  return true;
}

}  // namespace

int ManifestParse(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::vector<std::string_view> parts = SplitParts(data + 1, size - 1);
  gServer.replies.assign(parts.begin() + 1, parts.end());
  gServer.next = 0;
  const std::string_view text = parts[0];
  const int kind = data[0] % 6;
  const ReadOptions remote{true, &FromInput};
  {
    ManifestDatabase database;
    switch (kind) {
      case 0: ManifestInfo::ReadDirectFileFromBuffer(&database, text.data(), text.size(), remote); break;
      case 1: FileManifest::ReadDirectFileFromBuffer(&database, text.data(), text.size(), remote); break;
      case 2:
      case 3: ManifestInfo::ReadDirectFileFromBuffer(&database, text.data(), text.size(), {false, &FromInput}); break;
      // The chained kinds from their own start: the first reply is the manifest itself.
      case 4:
        gServer.next = 0;
        gServer.replies.assign(parts.begin(), parts.end());
        SourceManifest::Initialize(&database, "http://127.0.0.1:1/source.txt", remote);
        break;
      default:
        gServer.next = 0;
        gServer.replies.assign(parts.begin(), parts.end());
        Transport::Initialize(&database, "http://127.0.0.1:1/transport.txt", remote);
        break;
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
      if (kind != 2 && kind != 3) QV_FUZZ_CHECK(strncasecmp(server.location.c_str(), "file://", 7) != 0);
      for (const UsagePeriod& period : server.schedule) (void)server.GetUsageAt(period.time);
    }
  }
  QV_FUZZ_CHECK(gServer.next <= gServer.replies.size());
  return 0;
}

}  // namespace QuorvaneFuzz
