// One request as the HTTP test server received it (its request log holds these in order).
#pragma once

#include <string>
#include <strings.h>
#include <utility>
#include <vector>

namespace QuorvaneTest {

struct HttpTestServerRequest {
  std::string method;
  std::string target;  // as sent, still escaped
  std::string version;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  int connection = 0;  // 1 for the first connection accepted, 2 for the next, ...

  // The value of the first header of that name (any case), or "" when absent.
  std::string Header(const std::string& name) const {
    for (const auto& [key, value] : headers)
      if (strcasecmp(key.c_str(), name.c_str()) == 0) return value;
    return {};
  }
  bool HasHeader(const std::string& name) const {
    for (const auto& header : headers)
      if (strcasecmp(header.first.c_str(), name.c_str()) == 0) return true;
    return false;
  }
  // The target's query string after '?', or "".
  std::string Query() const {
    size_t mark = target.find('?');
    return mark == std::string::npos ? std::string() : target.substr(mark + 1);
  }
};

}  // namespace QuorvaneTest
