#include <strings.h>

#include <string>
#include <string_view>
#include <vector>

#include "Operations/StreamingManifestText.h"
#include "Shared/Version/ComponentDatabase.h"
#include "Shared/Version/VersionQuery.h"
#include "fuzz/FuzzTargets.h"
#include "fuzz/targets/LoopbackPeer.h"
#include "fuzz/targets/Scratch.h"

namespace QuorvaneFuzz {

namespace {

constexpr char kServerToken = '@';

const Version::ComponentRecordList& Records() {
  static const Version::ComponentRecordList records = {{Version::Tag("Kor"), Version::Tag("enUS"), "", "1"},
                                                       {Version::Tag("Hvex"), Version::Tag("Win"), "", "1"}};
  return records;
}

std::string Expanded(std::string_view text, const std::string& server) {
  std::string out;
  for (char c : text) {
    if (c == kServerToken) out += server;
    else out.push_back(c);
  }
  return out;
}

std::string Reply(const std::string& body) {
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

// Where the builder will fetch the repair configuration from, read from the version reply as
// the builder reads it: the first field of the game's answer.
std::string RepairConfigLocation(const std::string& reply) {
  Version::VersionReplyContext context;
  context.unanswered = Records();
  if (!Version::ParseVersionReply(context, reply.data(), reply.size())) return std::string();
  const auto found = context.answers.find(Records()[0]);
  if (found == context.answers.end()) return std::string();
  const Quorvane::STL::String& text = found->second;
  size_t start = 0;
  while (start < text.size() && text[start] == ' ') ++start;
  const size_t end = text.find(';', start);
  return std::string(text.c_str() + start, (end == Quorvane::STL::String::npos ? text.size() : end) - start);
}

bool HasControlCharacter(const Quorvane::STL::String& text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return true;
  }
  return false;
}

// The builder's whole round: the query, its answers, the configuration they name and the head.
void QueryAndWriteHead(const Version::ComponentDatabase* database, const std::string& server,
                       const std::string& versionReply) {
  StreamingManifestBuilder builder(database, Version::Tag("Kor"));
  if (builder.FetchComponentInfo(Records(), Quorvane::STL::String(server.c_str()) + "/version")) {
    const std::string location = RepairConfigLocation(versionReply);
    // Anything but the loopback server would be a request to the outside world.
    if (location.compare(0, server.size() + 1, server + "/") == 0) {
      Quorvane::STL::String text;
      QV_FUZZ_CHECK(builder.WriteManifestHeader(Version::Tag("Kor"), Version::Tag("enUS"), text));
      QV_FUZZ_CHECK(text.compare(0, 11, "version=2\r\n") == 0);
      size_t lines = 0;
      for (size_t at = 0; (at = text.find("\nserver=", at)) != Quorvane::STL::String::npos; ++at) ++lines;
      QV_FUZZ_CHECK(lines == builder.Configuration().servers.size());
      for (char c : text) QV_FUZZ_CHECK(static_cast<unsigned char>(c) >= 0x20 || c == '\r' || c == '\n' || c == '\t');
    }
  }
}

}  // namespace

// Parts of the input (kPartSeparator between them, '@' standing for the loopback server): the
// version service's reply to the component query, then the repair configuration. The builder
// queries the service, splits its answers, fetches the configuration the game's answer names
// (only when that is the loopback server) and writes the manifest's head; the configuration is
// also read on its own. Servers that reach the manifest are web servers whose lines no control
// character breaks.
int StreamingManifestReplies(const uint8_t* data, size_t size) {
  const std::vector<std::string_view> parts = SplitParts(data, size);
  LoopbackPeer& peer = LoopbackPeer::Named("version-service");
  const std::string server = peer.Url("");
  const std::string versionReply = Expanded(parts[0], server);
  const std::string repairConfig = parts.size() > 1 ? std::string(parts[1]) : std::string();

  {
    StreamingManifestBuilder alone(nullptr, Version::Tag("Kor"));
    (void)alone.ReadRepairConfig(repairConfig.data(), repairConfig.size());
    for (const ManifestServer& entry : alone.Configuration().servers) {
      QV_FUZZ_CHECK(!HasControlCharacter(entry.id) && !HasControlCharacter(entry.url));
      QV_FUZZ_CHECK(strncasecmp(entry.url.c_str(), "http://", 7) == 0 || strncasecmp(entry.url.c_str(), "https://", 8) == 0);
    }
  }

  ServeHttpReplies(peer, {Reply(versionReply), Reply(repairConfig)}, true);
  ResetStreamingManifestCacheForTesting();
  const Version::ComponentDatabase* database = &Version::GetComponentDatabase(0);
  OnFreshThread([&] { QueryAndWriteHead(database, server, versionReply); });
  peer.Serve(nullptr);
  ResetStreamingManifestCacheForTesting();
  return 0;
}

}  // namespace QuorvaneFuzz
