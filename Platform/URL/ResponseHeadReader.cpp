/*
 * Builds the reply head one line per call. A status line starts a fresh response, field lines
 * append to it, and the empty line judges it by the status and Location gathered so far, so lines
 * must come in wire order.
 */
#include "ResponseHeadReader.h"

#include <cstdlib>
#include <string>

namespace Platform {
namespace {

std::string Trimmed(const char* begin, const char* end) {
  while (begin < end && (*begin == ' ' || *begin == '\t')) ++begin;
  while (end > begin && (end[-1] == ' ' || end[-1] == '\t' || end[-1] == '\r' || end[-1] == '\n')) --end;
  return std::string(begin, end);
}

}  // namespace

bool ResponseHeadReader::Feed(const char* line, size_t size) {
  if (complete_) return false;
  const char* end = line + size;
  if (size >= 5 && std::string(line, 5) == "HTTP/") {
    // Without this, a Location from a followed redirect would still be found in the next head.
    response_ = URLResponse();
    const char* space = line;
    while (space < end && *space != ' ') ++space;
    int status = 0, digits = 0;
    for (const char* p = space + 1; p < end && digits < 3 && *p >= '0' && *p <= '9'; ++p, ++digits)
      status = status * 10 + (*p - '0');
    // Fewer than three digits give 0, as in "HTTP/1.1 20"; 0 is in neither interim range, so the
    // empty line completes that head.
    response_.statusCode = digits == 3 ? status : 0;
    return false;
  }
  if (size <= 2 && (size == 0 || line[0] == '\r' || line[0] == '\n')) {
    const int status = response_.statusCode;
    if (status >= 100 && status < 200) return false;  // 100 Continue and friends
    // curl follows these itself (and fails the transfer when the target is refused).
    if (status >= 300 && status < 400 && status != 304 && response_.Header("Location")) return false;
    complete_ = true;
    return true;
  }
  const char* colon = line;
  while (colon < end && *colon != ':') ++colon;
  if (colon == end || colon == line || line[0] == ' ' || line[0] == '\t') return false;  // folded or malformed
  response_.headers.emplace_back(std::string(line, colon), Trimmed(colon + 1, end));
  return false;
}

}  // namespace Platform
