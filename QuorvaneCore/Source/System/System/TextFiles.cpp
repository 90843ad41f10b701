/*
 * Reads a file through repeated read calls until its end or a full buffer, and parses numbers on
 * top of that.
 */
#include "System/TextFiles.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace Quorvane::System::Detail {

long ReadTextFile(const char* path, char* buffer, size_t size) {
  if (size == 0) return -1;
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd == -1) return -1;
  size_t used = 0;
  // One byte stays free for the terminator: a size of 64 takes at most 63 bytes.
  while (used + 1 < size) {
    ssize_t got = read(fd, buffer + used, size - 1 - used);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    used += static_cast<size_t>(got);
  }
  close(fd);
  buffer[used] = '\0';
  return static_cast<long>(used);
}

long ReadNumberFile(const char* path, long fallback) {
  char text[64];
  if (ReadTextFile(path, text, sizeof text) <= 0) return fallback;
  char* end = nullptr;
  errno = 0;
  long value = std::strtol(text, &end, 10);
  // Text such as "max" has no leading number and gives the fallback; a newline after the digits is
  // accepted.
  if (end == text || errno != 0) return fallback;
  return value;
}

}  // namespace Quorvane::System::Detail
