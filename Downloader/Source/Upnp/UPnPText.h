// Fixed-size text fields of the UPnP state: always NUL-terminated, longer texts cut.
#pragma once

#include <cstddef>
#include <cstring>

namespace Downloader {

inline void CopyText(char* destination, size_t size, const char* source) {
  if (size == 0) return;
  size_t length = source != nullptr ? strnlen(source, size - 1) : 0;
  if (length > 0) std::memcpy(destination, source, length);
  destination[length] = '\0';
}

template <size_t N>
inline void CopyText(char (&destination)[N], const char* source) {
  CopyText(destination, N, source);
}

}  // namespace Downloader
