/*
 * Searches the fields in order, ignoring case; the first match wins, and its pointer refers into
 * headers.
 */
#include "Platform/URL/URLResponse.h"

#include <strings.h>

namespace Platform {

const std::string* URLResponse::Header(const char* name) const {
  for (const auto& field : headers)
    if (strcasecmp(field.first.c_str(), name) == 0) return &field.second;
  return nullptr;
}

}  // namespace Platform
