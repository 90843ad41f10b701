/*
 * Turns a URLRequest into options on a curl handle. The caller must keep the request alive until
 * the transfer ends, since curl does not copy the POST body, and must keep the returned header
 * list as long, then free it. The list is null when there are no headers to send.
 */
#include "CurlEasySetup.h"

#include <algorithm>
#include <string>

namespace Platform {

namespace {
constexpr long kReceiveBufferSize = 256 * 1024;
}  // namespace

curl_slist* SetUpEasy(CURL* easy, const URLRequest& request) {
  curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, static_cast<long>(request.maxRedirects));
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  // Large reads: at the 16 KiB default a fast link costs a system call and a callback per 16 KiB.
  curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, kReceiveBufferSize);
  curl_easy_setopt(easy, CURLOPT_NOPROXY, "localhost,127.0.0.0/8,::1");
  // At least 1, because curl reads a connect timeout of 0 as its own default. The same time also
  // limits stalls, rounded up to whole seconds: 1500 ms gives 2.
  const long timeoutMs = std::max<long>(1, static_cast<long>(request.timeoutMs));
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, timeoutMs);
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, std::max<long>(1, (timeoutMs + 999) / 1000));
  if (request.totalTimeoutMs > 0) curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(request.totalTimeoutMs));

  if (request.method == "HEAD") {
    curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
  } else if (request.method == "POST") {
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
    // The explicit size lets a body contain zero bytes; curl would otherwise measure it with
    // strlen.
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body.c_str());
  } else {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  }

  curl_slist* list = nullptr;
  for (const auto& [name, value] : request.headers) {
    std::string line = name + ": " + value;
    list = curl_slist_append(list, line.c_str());
  }
  // The body goes at once; no waiting for 100 Continue.
  if (request.method == "POST") list = curl_slist_append(list, "Expect:");
  if (list) curl_easy_setopt(easy, CURLOPT_HTTPHEADER, list);
  return list;
}

}  // namespace Platform
