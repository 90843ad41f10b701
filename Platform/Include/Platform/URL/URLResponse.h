// The head of an HTTP reply as the URL connection hands it over: the status (-1 when the reply
// was not HTTP) and the header fields in the order the server sent them.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace Platform {

struct URLResponse {
  int32_t statusCode = -1;
  std::vector<std::pair<std::string, std::string>> headers;

  bool IsHTTP() const { return statusCode >= 0; }
  // The first field of that name, ignoring case; null when absent.
  const std::string* Header(const char* name) const;
};

}  // namespace Platform
