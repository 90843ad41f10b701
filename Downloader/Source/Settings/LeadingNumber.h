// The leading decimal number of a text, as settings and options read their numbers.
#pragma once

#include <climits>
#include <cstdint>

#include "Downloader/TextUtil.h"

namespace Downloader {

// Blanks, an optional sign, then digits; no digits give 0, values beyond 32 bits are clamped.
inline int32_t LeadingDecimal(const char* text) {
  const int64_t value = ParseInt64(text);
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(value);
}

}  // namespace Downloader
