// The HTTP/1.0 GET client: builds the request, connects through the connection layer, feeds the
// reply reader and answers once per request, following redirects on new connections.
#include <strings.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "Downloader/HttpClient.h"
#include "Quorvane/Sys/Mutex.h"
#include "Util/CoreObject.h"

namespace Downloader {

namespace Conn = Quorvane::Net::Conn;

namespace {

constexpr const char* kRequestName = "Param";
constexpr const char* kRequestFormat =
    "GET %s HTTP/1.0\r\nConnection: Close\r\nUser-Agent: Quorvane Downloader 2.2\r\nHost: %s\r\nAccept: */*\r\n\r\n";

// Settles who frees the request. Both threads try to move it on from kStarting by
// compare-exchange, and only one can succeed.
enum Phase : int { kStarting, kStarted, kFailedAtStart, kEndedAtStart };

// One request: lives from its start to its connection's end.
struct HttpRequest {
  explicit HttpRequest(size_t maxBody) : reply(maxBody), maxBody(maxBody) {}
  HttpReply reply;
  size_t maxBody;
  int32_t user = 0;
  HttpClientCallback callback = nullptr;
  ConnId origin = 0;     // the first request's id, for the redirects it led to
  int redirects = 0;
  // While the starting thread is still inside StartHttpGet, the network thread leaves the
  // request to it: a connect that fails or a connection that ends then is only marked here.
  std::atomic<int> phase{kStarting};
  // Set once the final answer is given or a redirect has taken over the duty to give it.
  bool answered = false;
  // Set when this side asks for the close; data arriving after that is ignored.
  bool closing = false;
  HttpError redirectError = HttpError::kNone;
};

// Redirects: the first request's id to the id of the request that carries it on now.
Quorvane::Thread::Mutex gRedirectsLock;  // guards Redirects(); a leaf
Quorvane::STL::Map<ConnId, ConnId>& Redirects() {
  static Quorvane::STL::Map<ConnId, ConnId> redirects;
  return redirects;
}

// Rejects control characters and the space, which would end the path early in the request line.
// Bytes above 0x7F pass.
bool HasUnsafeCharacter(const char* url) {
  for (const char* p = url; *p != '\0'; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (c <= 0x20 || c == 0x7F) return true;  // a CR or LF would write further request lines
  }
  return false;
}

// Declared ahead because the two depend on each other: Settle starts redirects through it, and it
// passes on the callback that leads to Settle.
ConnId StartRequest(const char* url, int32_t user, HttpClientCallback callback, HttpRequestHook hook, size_t maxBody,
                    ConnId origin, int redirects, HttpError* error);

// Gives the one final answer. The flag is set before the callback so that a nested call cannot
// answer again. For kHttpFailed, length carries the error code and data is null.
void Answer(HttpRequest* request, int event, const uint8_t* data, size_t length) {
  if (request->answered) return;
  request->answered = true;
  request->callback(event, request->reply.Status(), request->user, data, length);
}

void CloseEarly(HttpRequest* request, ConnId id) {
  if (request->closing) return;
  request->closing = true;
  Conn::Close(id);
}

// Answers as soon as the reply's outcome is known, and starts a redirect.
void Settle(HttpRequest* request, ConnId id) {
  switch (request->reply.Result()) {
    case HttpReply::Outcome::kPending:
      return;
    case HttpReply::Outcome::kBody:
      Answer(request, kHttpFinished, request->reply.Body(), request->reply.BodyLength());
      break;
    case HttpReply::Outcome::kStatusOnly:
      Answer(request, kHttpFinished, nullptr, 0);
      break;
    case HttpReply::Outcome::kFailed:
      Answer(request, kHttpFailed, nullptr, static_cast<size_t>(request->reply.Error()));
      break;
    case HttpReply::Outcome::kRedirect:
      // Settle runs again when the connection closes, and by then the redirect has been started or
      // refused; this keeps it from being followed twice.
      if (request->answered || request->redirectError != HttpError::kNone) break;
      if (request->redirects >= kMaxRedirects) {
        request->redirectError = HttpError::kTooManyRedirects;
      } else {
        // The first id stays the key along the whole chain. If A leads to B and B to C, the entry
        // for A names B and then C, so a caller who only knows A can still close C.
        const ConnId origin = request->origin != 0 ? request->origin : id;
        HttpError why = HttpError::kNone;
        const ConnId next = StartRequest(request->reply.Header(HttpReply::kLocation), request->user, request->callback,
                                         nullptr, request->maxBody, origin, request->redirects + 1, &why);
        if (next != 0) {
          request->answered = true;  // the redirect answers for it
          Quorvane::Thread::ScopedLock lock(gRedirectsLock);
          Redirects()[origin] = next;
        } else {
          // Only a failed connect keeps its own error; a bad address or an unresolved host in the
          // Location header is reported as kBadRedirect.
          request->redirectError = why == HttpError::kConnectFailed ? why : HttpError::kBadRedirect;
        }
      }
      if (request->redirectError != HttpError::kNone) {
        Answer(request, kHttpFailed, nullptr, static_cast<size_t>(request->redirectError));
      }
      break;
  }
  CloseEarly(request, id);
}

void Finish(HttpRequest* request, ConnId id) {
  if (request->origin != 0) {
    Quorvane::Thread::ScopedLock lock(gRedirectsLock);
    auto found = Redirects().find(request->origin);
    // Erased only if the entry still names this request. When B ends after handing over to C, the
    // entry already names C and has to stay.
    if (found != Redirects().end() && found->second == id) Redirects().erase(found);
  }
  int expected = kStarting;
  // If the starting thread has not moved the phase on yet, it still uses the request, so freeing
  // is left to it.
  if (request->phase.compare_exchange_strong(expected, kEndedAtStart)) return;  // the starter frees it
  CoreDelete(request, kRequestName);
}

// Leaves *length as it is for data, which tells the connection layer that every byte was consumed
// and nothing needs holding.
bool HttpConnCallback(ConnId id, const Quorvane::Net::Address*, int event, void* context, const uint8_t* data,
                      uint32_t* length) {
  auto* request = static_cast<HttpRequest*>(context);
  switch (event) {
    case Conn::kEventConnected:
      request->callback(kHttpConnected, 0, request->user, nullptr, 0);
      break;
    case Conn::kEventConnectFailed: {
      int expected = kStarting;
      if (request->phase.compare_exchange_strong(expected, kFailedAtStart)) break;  // StartHttpGet answers 0
      request->callback(kHttpConnectFailed, 0, request->user, nullptr, static_cast<size_t>(HttpError::kConnectFailed));
      Finish(request, id);
      break;
    }
    case Conn::kEventData:
      if (!request->closing) {
        request->reply.Feed(data, *length);
        Settle(request, id);
      }
      break;
    case Conn::kEventClosed:
      // For this event *length holds the close reason. An HTTP/1.0 body may end simply with the
      // connection, so a reply can become complete only here; if it is still unsettled afterwards,
      // the answer is kNoReply.
      request->reply.End(static_cast<int>(*length));
      Settle(request, id);
      if (!request->answered) Answer(request, kHttpFailed, nullptr, static_cast<size_t>(HttpError::kNoReply));
      Finish(request, id);
      break;
    default:
      break;
  }
  return true;
}

ConnId StartRequest(const char* url, int32_t user, HttpClientCallback callback, HttpRequestHook hook, size_t maxBody,
                    ConnId origin, int redirects, HttpError* error) {
  HttpError ignored;
  HttpError& why = error != nullptr ? *error : ignored;
  why = HttpError::kNone;
  HttpUrl parts;
  if (url == nullptr || callback == nullptr || HasUnsafeCharacter(url) || !SplitHttpUrl(url, &parts)) {
    why = HttpError::kBadUrl;
    return 0;
  }
  const uint32_t address = Conn::ResolveAddress(parts.host.c_str());
  if (address == 0) {
    why = HttpError::kResolveFailed;
    return 0;
  }
  char text[kRequestCapacity];
  const int length = std::snprintf(text, sizeof text, kRequestFormat, parts.path.c_str(), parts.host.c_str());
  // snprintf returns the length it would have needed, so a value at or above the buffer size means
  // the request was cut off and must not be sent.
  if (length < 0 || static_cast<size_t>(length) >= sizeof text) {
    why = HttpError::kBadUrl;
    return 0;
  }
  auto* request = CoreNew<HttpRequest>(kRequestName, maxBody);
  request->user = user;
  request->callback = callback;
  request->origin = origin;
  request->redirects = redirects;
  Quorvane::Net::Address remote;
  Conn::MakeAddress(address, parts.port, &remote);
  // The network thread may call back with this request before the call returns, so all its fields
  // are set beforehand.
  const ConnId id = Conn::ConnectAddressNow(&remote, &HttpConnCallback, request, nullptr, 0, 0);
  int phase = kStarting;
  // A failed exchange leaves the phase it found in the local variable. kFailedAtStart is reported
  // through the return value of 0, while kEndedAtStart returns the id, since the callback has
  // already had its answer.
  if (id == 0 || !request->phase.compare_exchange_strong(phase, kStarted)) {
    // The connection has no more events for it: nothing else holds the request.
    CoreDelete(request, kRequestName);
    if (id == 0 || phase == kFailedAtStart) {
      why = HttpError::kConnectFailed;
      return 0;
    }
    return id;  // it ended already, and was answered
  }
  // From here on the network thread may free the request at any moment, so only the id and the
  // local text are used.
  if (hook != nullptr) {
    hook(id, text, sizeof text);
    // The hook may rewrite the text in place. The end mark is restored and the length measured
    // again, so whatever it leaves is what gets sent.
    text[sizeof text - 1] = '\0';
  }
  Conn::Send(id, text, static_cast<uint32_t>(std::strlen(text)));
  return id;
}

}  // namespace

// Splits "host:8080/a" into host, port 8080 and path "/a"; without them the port is 80 and the
// path "/". On false, out may already be partly filled.
bool SplitHttpUrl(const char* url, HttpUrl* out) {
  if (url == nullptr) return false;
  const char* p = url;
  if (strncasecmp(p, "http://", 7) == 0 || strncasecmp(p, "http:\\\\", 7) == 0) {
    p += 7;
  } else if (std::strstr(p, "://") != nullptr) {
    return false;  // another scheme
  }
  const char* hostEnd = p;
  while (*hostEnd != '\0' && *hostEnd != '/' && *hostEnd != ':') ++hostEnd;
  const size_t hostLength = static_cast<size_t>(hostEnd - p);
  if (hostLength == 0 || hostLength > kMaxHostLength) return false;
  out->host.assign(p, hostLength);
  out->port = 80;
  const char* rest = hostEnd;
  if (*rest == ':') {
    ++rest;
    uint32_t port = 0;
    const char* digits = rest;
    while (*rest >= '0' && *rest <= '9') {
      port = port * 10 + static_cast<uint32_t>(*rest - '0');
      // Checked after each digit, so port never exceeds 655359 and cannot overflow however many
      // digits follow.
      if (port > 65535) return false;
      ++rest;
    }
    // Refuses a colon without digits, port 0, and anything but a slash or the end after the
    // digits, such as ":80x".
    if (rest == digits || port == 0 || (*rest != '\0' && *rest != '/')) return false;
    out->port = static_cast<uint16_t>(port);
  }
  out->path = *rest == '/' ? rest : "/";
  return true;
}

ConnId StartHttpGet(const char* url, int32_t user, HttpClientCallback callback, HttpRequestHook hook, size_t maxBody,
                    HttpError* error) {
  return StartRequest(url, user, callback, hook, maxBody, 0, 0, error);
}

// Closes the first connection and, if redirects are under way, the one that carries the request
// now. The lock is released before Close, which keeps it a leaf.
void CloseHttpGet(ConnId id) {
  if (id == 0) return;
  Conn::Close(id);
  ConnId carried = 0;
  {
    Quorvane::Thread::ScopedLock lock(gRedirectsLock);
    auto found = Redirects().find(id);
    if (found != Redirects().end()) carried = found->second;
  }
  if (carried != 0) Conn::Close(carried);
}

}  // namespace Downloader
