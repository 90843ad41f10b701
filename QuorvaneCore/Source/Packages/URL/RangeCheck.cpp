/*
 * Decides from a reply's status and headers whether its body may be delivered, and tells the
 * callback. HandleResponseForRange reports the status first, has CheckRangeReply compare a ranged
 * reply with the request, then passes on the headers of interest. On failure it completes the
 * transfer itself, so its caller must not call OnComplete again.
 */
#include "RangeCheck.h"

#include <cstring>
#include <strings.h>

namespace Quorvane::URL {
namespace {

// Reads decimal digits at *p (at least one, no overflow); advances *p.
bool ReadNumber(const char** p, uint64_t* value) {
  const char* s = *p;
  uint64_t n = 0;
  if (*s < '0' || *s > '9') return false;
  while (*s >= '0' && *s <= '9') {
    const uint64_t digit = static_cast<uint64_t>(*s - '0');
    // Tested before multiplying, so the result also fits an int64_t: after 922337203685477580 a 7
    // is still taken, an 8 is refused. On failure neither *p nor *value changes.
    if (n > (INT64_MAX - digit) / 10) return false;
    n = n * 10 + digit;
    ++s;
  }
  *p = s;
  *value = n;
  return true;
}

}  // namespace

bool CheckRangeReply(const Platform::URLResponse& response, const RangeExpectation& range, uint64_t* bodyLimit) {
  *bodyLimit = kNoBodyLimit;
  if (!range.sent) return true;
  // A plain 200 carries the whole resource from byte 0, which would land at the wrong offset.
  if (response.statusCode != 206) return false;
  const std::string* value = response.Header("Content-Range");
  if (!value) return false;
  // "bytes first-last/total" or "bytes first-last/*"
  const char* p = value->c_str();
  while (*p == ' ') ++p;
  if (strncasecmp(p, "bytes", 5) != 0) return false;
  p += 5;
  while (*p == ' ') ++p;
  uint64_t first = 0, last = 0, total = 0;
  // The tests run left to right and stop at the first mismatch, so a value that ends early is not
  // read past its terminator.
  if (!ReadNumber(&p, &first) || *p++ != '-' || !ReadNumber(&p, &last) || *p++ != '/') return false;
  if (*p == '*') {
    ++p;
  } else {
    if (!ReadNumber(&p, &total) || last >= total) return false;
  }
  while (*p == ' ' || *p == '\t') ++p;
  if (*p != '\0' || last < first) return false;
  const uint64_t askedFirst = range.first < 0 ? 0 : static_cast<uint64_t>(range.first);
  if (first != askedFirst) return false;
  // An earlier end is accepted: asking for 100-299 and getting "bytes 100-199/200" passes with a
  // body limit of 100.
  if (range.last >= 0 && last > static_cast<uint64_t>(range.last)) return false;
  *bodyLimit = last - first + 1;
  return true;
}

bool HandleResponseForRange(const Platform::URLResponse& response, DownloadCallback* callback,
                            const RangeExpectation& range, uint64_t* bodyLimit) {
  *bodyLimit = kNoBodyLimit;
  if (!response.IsHTTP()) {
    callback->OnStatusCode(-1);
    callback->OnComplete(kResultFailed);
    return false;
  }
  const int32_t status = response.statusCode;
  callback->OnStatusCode(status);
  if (status >= 200 && status <= 299) {
    if (!CheckRangeReply(response, range, bodyLimit)) {
      callback->OnComplete(kResultFailed);
      return false;
    }
    callback->OnResponseOk();
    for (const auto& [name, value] : response.headers) {
      if (strcasecmp(name.c_str(), "Last-Modified") == 0) {
        callback->OnLastModified(value.c_str());
      } else if (strcasecmp(name.c_str(), "Content-Length") == 0) {
        const char* p = value.c_str();
        uint64_t length = 0;
        // A length with anything after its digits is skipped without failing the reply.
        if (ReadNumber(&p, &length) && *p == '\0') callback->OnContentLength(static_cast<int64_t>(length));
      }
    }
    return true;
  }
  // Statuses without a case below, such as 500, keep this general failure.
  int32_t result = kResultFailed;
  switch (status) {
    case 304: result = kResultNotModified; break;
    case 400: result = kResultBadRequest; break;
    case 403: result = kResultForbidden; break;
    case 404: result = kResultNotFound; break;
    default: break;
  }
  callback->OnComplete(result);
  return false;
}

}  // namespace Quorvane::URL
