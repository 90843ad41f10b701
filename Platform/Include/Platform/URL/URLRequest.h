// One HTTP request as the URL connection classes take it. The URL is already escaped.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace Platform {

struct URLRequest {
  std::string url;
  std::string method = "GET";  // "GET", "HEAD" or "POST"
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;            // sent with POST
  // Idle time-out: for connecting, and for any stretch in which no byte moves. No total limit, so
  // long downloads that keep moving are never cut.
  uint32_t timeoutMs = 60000;
  // Total time-out: the transfer ends by then however its bytes move (0: none). For callers that
  // someone waits on, where a server trickling bytes must not hold them up.
  uint32_t totalTimeoutMs = 0;
  int maxRedirects = 5;        // http and https targets only
};

}  // namespace Platform
