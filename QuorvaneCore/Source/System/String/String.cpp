#include "Quorvane/Sys/String.h"

#include <cstdio>
#include <cstring>

namespace Quorvane::String {

size_t Copy(char* destination, const char* source, size_t capacity) {
  if (destination == nullptr || capacity == 0) return 0;
  if (source == nullptr) {
    destination[0] = '\0';
    return 0;
  }
  size_t i = 0;
  for (; i + 1 < capacity && source[i] != '\0'; ++i) destination[i] = source[i];
  destination[i] = '\0';
  return i;
}

size_t Append(char* destination, const char* source, size_t capacity) {
  if (destination == nullptr || capacity == 0) return 0;
  const void* end = std::memchr(destination, '\0', capacity);
  if (end == nullptr) return capacity;
  size_t length = static_cast<size_t>(static_cast<const char*>(end) - destination);
  if (source == nullptr) return length;
  return length + Copy(destination + length, source, capacity - length);
}

size_t Length(const char* string) { return string ? std::strlen(string) : 0; }

int VFormat(char* buffer, size_t size, const char* format, va_list arguments) {
  char rewritten[2048];
  const char* used = ReplaceAll(format, rewritten, sizeof rewritten, "%I64", "%ll");
  if (used == nullptr) {
    if (size != 0 && buffer != nullptr) buffer[0] = '\0';
    return 0;
  }
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  int count = std::vsnprintf(buffer, size, used, arguments);
#pragma GCC diagnostic pop
  if (size >= 1 && buffer != nullptr) buffer[size - 1] = '\0';
  return count;
}

int Format(char* buffer, size_t size, const char* format, ...) {
  if (buffer == nullptr || size == 0) return 0;
  if (format == nullptr) {
    buffer[0] = '\0';
    return 0;
  }
  va_list arguments;
  va_start(arguments, format);
  int count = VFormat(buffer, size, format, arguments);
  va_end(arguments);
  return count;
}

int FormatBuffer(char* buffer, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  int count = VFormat(buffer, 1024, format, arguments);
  va_end(arguments);
  return count;
}

const char* ReplaceAll(const char* source, char* output, size_t outputSize, const char* search,
                       const char* replacement) {
  if (source == nullptr || output == nullptr) return source;
  if (search == nullptr) search = "";
  if (replacement == nullptr) replacement = "";
  const size_t searchLength = std::strlen(search);
  const size_t replacementLength = std::strlen(replacement);
  const char* result = source;
  const char* cursor = source;
  char* out = output;
  size_t left = outputSize;
  if (left == 0) return source;
  for (;;) {
    const char* found = searchLength ? std::strstr(cursor, search) : nullptr;
    if (found == nullptr) {
      Copy(out, cursor, left);
      return result;
    }
    result = output;
    const size_t before = static_cast<size_t>(found - cursor);
    if (left > before + replacementLength) {
      std::memcpy(out, cursor, before);
      std::memcpy(out + before, replacement, replacementLength);
      out += before + replacementLength;
      left -= before + replacementLength;
      cursor = found + searchLength;
      continue;
    }
    if (left <= before) {
      Copy(out, cursor, left);
      return result;
    }
    std::memcpy(out, cursor, before);
    Copy(out + before, replacement, left - before);
    return result;
  }
}

}  // namespace Quorvane::String
