// Where the line that starts at a position of a text in memory ends: at the first CR or LF, and
// where the next one starts (after CR LF, a lone CR or a lone LF). The text need not end in NUL.
#pragma once

#include <cstddef>
#include <cstring>

// The position of the first CR or LF at or after start, or length when there is none.
inline size_t FindLineEnd(const char* text, size_t start, size_t length) {
  const char* from = text + start;
  const size_t left = length - start;
  const void* feed = std::memchr(from, '\n', left);
  const size_t feedAt = feed != nullptr ? static_cast<size_t>(static_cast<const char*>(feed) - from) : left;
  const void* ret = std::memchr(from, '\r', feedAt);
  return start + (ret != nullptr ? static_cast<size_t>(static_cast<const char*>(ret) - from) : feedAt);
}

// The start of the next line after a line that ends at end.
inline size_t SkipLineEnd(const char* text, size_t end, size_t length) {
  if (length - end >= 2 && text[end] == '\r' && text[end + 1] == '\n') return end + 2;
  return end < length ? end + 1 : end;
}
