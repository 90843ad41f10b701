#include <cstring>
#include <string>
#include <vector>

#include "Downloader/Conn.h"
#include "Downloader/HttpClient.h"
#include "Downloader/HttpGetSync.h"
#include "fuzz/FuzzTargets.h"
#include "fuzz/targets/LoopbackPeer.h"
#include "fuzz/targets/Scratch.h"

namespace QuorvaneFuzz {

using namespace Downloader;

namespace {

constexpr size_t kBodyLimit = 64 * 1024;

// The request as it leaves: one GET line for the URL's path, "Connection: Close", one blank line
// at its end, and no line break the URL could have slipped in.
void CheckRequest(ConnId, char* request, size_t capacity) {
  const size_t length = strnlen(request, capacity);
  QV_FUZZ_CHECK(length < capacity);
  const std::string_view text(request, length);
  QV_FUZZ_CHECK(text.substr(0, 5) == "GET /");
  QV_FUZZ_CHECK(text.size() >= 4 && text.substr(text.size() - 4) == "\r\n\r\n");
  QV_FUZZ_CHECK(text.find("\r\n\r\n") == text.size() - 4);
  const std::string_view line = text.substr(0, text.find("\r\n"));
  QV_FUZZ_CHECK(line.size() > 13 && line.substr(line.size() - 9) == " HTTP/1.0");
  QV_FUZZ_CHECK(line.find(' ', 4) == line.size() - 9);
  QV_FUZZ_CHECK(text.find("\r\nConnection: Close\r\n") != std::string_view::npos);
}

}  // namespace

int HttpGetRequest(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t form = data[0];
  const std::vector<std::string_view> parts = SplitParts(data + 1, size - 1);
  const std::string tail = parts.empty() ? std::string() : std::string(parts[0]);
  if (tail.find('\0') != std::string::npos) return 0;

  // The URL parts alone, for the whole text as a URL: no connection is made for these, since
  // their host could lie anywhere.
  HttpUrl split;
  if (SplitHttpUrl(tail.c_str(), &split)) {
    QV_FUZZ_CHECK(!split.path.empty() && split.path[0] == '/');
    QV_FUZZ_CHECK(split.host.size() <= kMaxHostLength);
  }

  static const bool started = Quorvane::Net::Conn::Startup();
  QV_FUZZ_CHECK(started);
  SetHttpGetTimeout(3000);
  SetHttpGetBodyLimit(kBodyLimit);
  LoopbackPeer& server = LoopbackPeer::Named("http_get");
  std::vector<std::string> replies;
  for (size_t i = 1; i < parts.size(); ++i) replies.emplace_back(parts[i]);
  ServeHttpReplies(server, replies);
  // The host is always this loopback server, in the URL forms the client accepts.
  const std::string port = std::to_string(server.Port());
  static constexpr const char* kForms[] = {"http://127.0.0.1:", "HTTP:\\\\127.0.0.1:", "127.0.0.1:"};
  const std::string url = std::string(kForms[form % 3]) + port + ((form & 4) != 0 ? "/" : "") + tail;
  const int before = server.Connections();
  Quorvane::STL::String body;
  int32_t status = -1;
  uint32_t elapsed = 0;
  HttpError error = HttpError::kNone;
  const bool ok = HttpGetSync(url.c_str(), &body, nullptr, &status, &elapsed, &CheckRequest, &error);
  server.Serve(nullptr);

  if (ok) {
    QV_FUZZ_CHECK(error == HttpError::kNone);
    QV_FUZZ_CHECK((status >= 200 && status < 300) || (status >= 400 && body.empty()));
    QV_FUZZ_CHECK(body.size() <= kBodyLimit);
  } else {
    QV_FUZZ_CHECK(body.empty());
  }
  // At most the redirects allowed are followed, each on a connection of its own.
  QV_FUZZ_CHECK(server.Connections() - before <= kMaxRedirects + 1);
  return 0;
}

}  // namespace QuorvaneFuzz
