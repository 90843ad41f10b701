/*
 * Escapes text for a URL in one pass over its bytes, and tests whether a URL begins with an http
 * or https scheme and a host.
 */
#include "URLEscape.h"

#include <cstring>
#include <strings.h>

namespace Quorvane::URL {
namespace {

bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool StandsInURL(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  // strchr also matches the terminating zero, so a zero byte is ruled out first.
  return c != 0 && std::strchr("-._~!$&'()*+,;=:@/?#[]", c) != nullptr;
}

}  // namespace

std::string EscapeURLText(const char* text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char* p = text; *p; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    // When "%" ends the text, p[1] is the terminator and fails IsHex, so p[2] is not read.
    if (StandsInURL(c) || (c == '%' && IsHex(p[1]) && IsHex(p[2]))) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

bool IsHTTPURL(const std::string& url) {
  size_t hostStart;
  if (strncasecmp(url.c_str(), "http://", 7) == 0)
    hostStart = 7;
  else if (strncasecmp(url.c_str(), "https://", 8) == 0)
    hostStart = 8;
  else
    return false;
  return hostStart < url.size() && std::strchr("/?#", url[hostStart]) == nullptr;
}

}  // namespace Quorvane::URL
