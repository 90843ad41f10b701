/*
 * Downloads an http or https URL on the main run loop and streams it to plain function callbacks.
 * StartURLDownload escapes and checks the URL, then hands a delegate that deletes itself to the
 * run loop. The data callback gets one empty call when the response is accepted, then the body in
 * pieces, then a final call whose fourth argument is 1 and which carries the status. Returning
 * false before that stops the transfer early, which still leads to the final call, with the
 * success status.
 */
#include "DownloaderApp/URLDownload.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "Platform/RunLoop/RunLoop.h"
#include "Platform/URL/URLConnection.h"
#include "URLText.h"

namespace DownloaderAppDetail {

bool EscapeURLText(const char* url, std::string* escaped) {
  if (url == nullptr) return false;
  static const char kHex[] = "0123456789ABCDEF";
  // Unreserved and reserved marks of a URL, and '%' of escapes already made.
  static const char kKept[] = "-._~:/?#[]@!$&'()*+,;=%";
  std::string out;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(url); *p != 0; ++p) {
    const unsigned char c = *p;
    // c is not 0 here, which matters because strchr would also match the closing zero of kKept.
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || std::strchr(kKept, c) != nullptr) {
      out.push_back(static_cast<char>(c));
    } else {
      // A space becomes "%20" and the byte 0xC3 becomes "%C3".
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  size_t schemeEnd = 0;
  if (out.compare(0, 7, "http://") == 0) {
    schemeEnd = 7;
  } else if (out.compare(0, 8, "https://") == 0) {
    schemeEnd = 8;
  } else {
    return false;
  }
  const size_t hostEnd = out.find_first_of("/?#", schemeEnd);
  const std::string authority = out.substr(schemeEnd, hostEnd == std::string::npos ? std::string::npos : hostEnd - schemeEnd);
  const size_t at = authority.rfind('@');
  const std::string host = at == std::string::npos ? authority : authority.substr(at + 1);
  if (host.empty() || host[0] == ':') return false;
  *escaped = std::move(out);
  return true;
}

}  // namespace DownloaderAppDetail

namespace {

// Stands in when no data callback is given. Its false ends the request at the response, and its
// address tells URLDownload to ask with HEAD.
bool BuiltInCallback(void*, const char*, size_t, int, int) { return false; }

// One request: made by StartURLDownload, started on the main run loop, and deleted after its one
// final data call. Redirects are followed inside the URL layer, before any body arrives.
class URLConnectionDelegate_DL final : public Platform::URLConnectionDelegate {
 public:
  URLConnectionDelegate_DL(URLDataCallback callback, URLHeaderCallback headerCallback, void* userData)
      : callback_(callback != nullptr ? callback : &BuiltInCallback), headerCallback_(headerCallback), userData_(userData) {}

  void URLDownload(const std::string& url) {
    Platform::URLRequest request;
    request.url = url;
    request.timeoutMs = 60000;
    if (callback_ == &BuiltInCallback) request.method = "HEAD";
    // End deletes this object, so no member may be touched after it, here or in the other methods.
    if (Platform::URLConnection::Start(request, this, Platform::RunLoop::Main()) == nullptr) End(kURLStatusFailure);
  }

  void DidReceiveResponse(Platform::URLConnection& connection, const Platform::URLResponse& response) override {
    if (response.IsHTTP() && (response.statusCode < 200 || response.statusCode > 299)) {
      // Cancelled while the delegate still exists, because End deletes it.
      connection.Cancel();
      End(response.statusCode == 404 ? kURLStatusNotFound : kURLStatusFailure);
      return;
    }
    if (headerCallback_ != nullptr) {
      for (const auto& [name, value] : response.headers) {
        if (!headerCallback_(userData_, name.c_str(), value.c_str())) {
          connection.Cancel();
          End(kURLStatusSuccess);
          return;
        }
      }
    }
    if (!callback_(userData_, nullptr, 0, 0, kURLStatusSuccess)) {
      connection.Cancel();
      End(kURLStatusSuccess);
    }
  }

  void DidReceiveData(Platform::URLConnection& connection, const char* bytes, size_t count) override {
    if (!callback_(userData_, bytes, count, 0, kURLStatusSuccess)) {
      connection.Cancel();
      End(kURLStatusSuccess);
    }
  }

  void DidFailWithError(Platform::URLConnection&, const Platform::URLError&) override { End(kURLStatusFailure); }
  void DidFinishLoading(Platform::URLConnection&) override { End(kURLStatusSuccess); }

 private:
  // The one final call; the delegate goes with it.
  void End(int status) {
    // The members are copied out before the delete, and the callback runs last, so it may start
    // another download or free its own data. Its return value is ignored.
    const URLDataCallback callback = callback_;
    void* const userData = userData_;
    delete this;
    callback(userData, nullptr, 0, 1, status);
  }

  const URLDataCallback callback_;
  const URLHeaderCallback headerCallback_;
  void* const userData_;
};

}  // namespace

// False means the URL was refused and no callback is called. After true, userData must stay valid
// until the final data call.
bool StartURLDownload(const char* url, URLDataCallback dataCallback, URLHeaderCallback headerCallback, void* userData) {
  std::string escaped;
  if (!DownloaderAppDetail::EscapeURLText(url, &escaped)) return false;
  auto* delegate = new URLConnectionDelegate_DL(dataCallback, headerCallback, userData);
  // escaped is captured by value because the task may run after this function has returned.
  Platform::RunLoop::Main().Perform([delegate, escaped] { delegate->URLDownload(escaped); }, false);
  return true;
}

bool StartURLDownloadNoHeaders(const char* url, URLDataCallback dataCallback, void* userData) {
  return StartURLDownload(url, dataCallback, nullptr, userData);
}
