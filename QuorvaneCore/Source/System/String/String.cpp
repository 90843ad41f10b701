/*
 * Bounded, null-tolerant helpers for C strings: copying, comparing, searching, formatting and
 * replacing. Copy is the base of the writing side: Append and ReplaceAll finish through it, so a
 * text that does not fit is cut and still ends in a zero. The formatting functions meet in
 * VFormat, which first sends the format through ReplaceAll. The searches measure the text with
 * BoundedLength and then stay inside that length. The functions keep no state between calls.
 */
#include "Quorvane/Sys/String.h"

#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstring>

#include "Quorvane/Sys/Memory.h"

namespace String {

// The caller owns the returned block. Null gives null, while an empty string gives a one-byte
// block.
char* Duplicate(const char* string, const char* sourceFile, int line) {
  if (string == nullptr) return nullptr;
  const size_t size = std::strlen(string) + 1;
  auto* copy = static_cast<char*>(Quorvane::Memory::Allocate(size, 0, sourceFile, line, "String::Duplicate"));
  std::memcpy(copy, string, size);
  return copy;
}

}  // namespace String

namespace Quorvane::String {

namespace {

// The library's bounded primitives are vectorised and never look past the bound or the zero.
inline size_t BoundedLength(const char* string, size_t n) { return strnlen(string, n); }

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

}  // namespace

// Returns the number of characters written, not the source's length, so a caller detects a cut by
// comparing the result with strlen(source). With capacity 4, "hello" becomes "hel" and the result
// is 3.
size_t Copy(char* destination, const char* source, size_t capacity) {
  if (destination == nullptr || capacity == 0) return 0;
  if (source == nullptr) {
    destination[0] = '\0';
    return 0;
  }
  const size_t length = BoundedLength(source, capacity - 1);
  // The two ranges may overlap, which memcpy would not allow.
  std::memmove(destination, source, length);
  destination[length] = '\0';
  return length;
}

// The capacity counts the whole destination, including the text already there. With "ab" in 5
// bytes, appending "cdef" leaves Copy 3 bytes: it adds "cd" and the result is 4.
size_t Append(char* destination, const char* source, size_t capacity) {
  if (destination == nullptr || capacity == 0) return 0;
  const void* end = std::memchr(destination, '\0', capacity);
  // No zero within the capacity means there is no end to append at; the buffer is left untouched.
  if (end == nullptr) return capacity;
  const size_t length = static_cast<size_t>(static_cast<const char*>(end) - destination);
  if (source == nullptr) return length;
  return length + Copy(destination + length, source, capacity - length);
}

// The first separator met decides the style for the whole path: "a\b/c" becomes "a\b\c". Each
// character is read before its place is written, so source and destination may be the same buffer.
char* UnifySeparators(const char* source, char* destination, size_t capacity) {
  if (destination == nullptr || capacity == 0) return nullptr;
  if (capacity == 1 || source == nullptr) {
    destination[0] = '\0';
    return destination;
  }
  char separator = '\0';
  size_t i = 0;
  for (; i + 1 < capacity && source[i] != '\0'; ++i) {
    char c = source[i];
    if (IsSeparator(c)) {
      if (separator == '\0') separator = c;
      c = separator;
    }
    destination[i] = c;
  }
  destination[i] = '\0';
  return destination;
}

// Passes a fixed file and line to the allocation; DuplicateWithLocation passes the caller's own.
char* Duplicate(const char* string) { return ::String::Duplicate(string, "String", 128); }

char* DuplicateWithLocation(const char* string, const char* sourceFile, int line) {
  return ::String::Duplicate(string, sourceFile, line);
}

size_t Length(const char* string) { return string ? std::strlen(string) : 0; }

// Null equals nothing here, not even another null, whereas Compare returns 0 for two nulls. The
// other Equal functions follow the same rule.
bool Equal(const char* a, const char* b) { return a && b && std::strcmp(a, b) == 0; }

bool EqualN(const char* a, const char* b, size_t n) { return a && b && std::strncmp(a, b, n) == 0; }

bool EqualNoCase(const char* a, const char* b) { return a && b && strcasecmp(a, b) == 0; }

bool EqualNoCaseN(const char* a, const char* b, size_t n) { return a && b && strncasecmp(a, b, n) == 0; }

namespace {

// The null rules every three-way comparison shares; false when the strings must be compared.
bool CompareNulls(const char* a, const char* b, int* result) {
  // Also catches two identical pointers, which need no character comparison.
  if (a == b) {
    *result = 0;
  } else if (a == nullptr) {
    *result = -1;
  } else if (b == nullptr) {
    *result = 1;
  } else {
    return false;
  }
  return true;
}

}  // namespace

int Compare(const char* a, const char* b) {
  int result;
  return CompareNulls(a, b, &result) ? result : std::strcmp(a, b);
}

int CompareNoCase(const char* a, const char* b) {
  int result;
  return CompareNulls(a, b, &result) ? result : strcasecmp(a, b);
}

int CompareNoCaseN(const char* a, const char* b, size_t n) {
  int result;
  return CompareNulls(a, b, &result) ? result : strncasecmp(a, b, n);
}

const char* FindCharUnchecked(const char* string, char character, size_t n) {
  // The bounded length leaves out the terminator, so a search for the zero character could not
  // succeed.
  if (character == '\0') return nullptr;
  return static_cast<const char*>(std::memchr(string, character, BoundedLength(string, n)));
}

const char* FindLastCharUnchecked(const char* string, char character, size_t n) {
  if (character == '\0') return nullptr;
  return static_cast<const char*>(memrchr(string, character, BoundedLength(string, n)));
}

const char* FindChar(const char* string, char character, size_t n) {
  return string ? FindCharUnchecked(string, character, n) : nullptr;
}

char* FindChar(char* string, char character, size_t n) {
  return const_cast<char*>(FindChar(static_cast<const char*>(string), character, n));
}

const char* FindLastChar(const char* string, char character, size_t n) {
  return string ? FindLastCharUnchecked(string, character, n) : nullptr;
}

char* FindLastChar(char* string, char character, size_t n) {
  return const_cast<char*>(FindLastChar(static_cast<const char*>(string), character, n));
}

const char* FindLastSeparator(const char* string, size_t n) {
  if (string == nullptr) return nullptr;
  // The decrement sits in the test, so the body sees length - 1 down to 0 and the unsigned index
  // is not used after it wraps.
  for (size_t i = BoundedLength(string, n); i-- > 0;) {
    if (IsSeparator(string[i])) return string + i;
  }
  return nullptr;
}

char* FindLastSeparator(char* string, size_t n) {
  return const_cast<char*>(FindLastSeparator(static_cast<const char*>(string), n));
}

// An empty substring matches at the end of the bounded text, while FindNoCase finds it at the
// start.
const char* FindLast(const char* string, const char* substring, size_t n) {
  if (string == nullptr || substring == nullptr) return nullptr;
  const size_t m = BoundedLength(string, n);
  const size_t k = std::strlen(substring);
  if (m < k) return nullptr;
  // Tries the last possible start first: with 5 characters and a substring of 2, p runs from 3
  // down to 0.
  for (size_t p = m - k + 1; p-- > 0;) {
    if (std::memcmp(string + p, substring, k) == 0) return string + p;
  }
  return nullptr;
}

const char* FindNoCase(const char* string, const char* substring, size_t n) {
  if (string == nullptr || substring == nullptr) return nullptr;
  const size_t m = BoundedLength(string, n);
  const size_t k = std::strlen(substring);
  if (m < k) return nullptr;
  // Keeping p + k within m means a match cannot reach past the first n characters.
  for (size_t p = 0; p + k <= m; ++p) {
    if (strncasecmp(string + p, substring, k) == 0) return string + p;
  }
  return nullptr;
}

char* FindNoCase(char* string, const char* substring, size_t n) {
  return const_cast<char*>(FindNoCase(static_cast<const char*>(string), substring, n));
}

void ToLower(char* string) {
  if (string == nullptr) return;
  for (; *string != '\0'; ++string) {
    *string = static_cast<char>(std::tolower(static_cast<unsigned char>(*string)));
  }
}

// A character that is not a hex digit also gives 0, so callers that must tell it from '0' have to
// check first.
int HexDigitValue(char character) {
  const auto c = static_cast<unsigned char>(character);
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return 0;
}

// Only the low four bits count: 27 & 15 is 11, which gives 'B'.
char HexDigitChar(int value) { return "0123456789ABCDEF"[value & 15]; }

// Returns what vsnprintf returns: the full length the text needs, even when the buffer cut it, or
// a negative number on failure. A result of at least size therefore means the text was cut.
int VFormat(char* buffer, size_t size, const char* format, va_list arguments) {
  // A null buffer only measures the text; Format returns 0 for it instead.
  if (buffer == nullptr) size = 0;
  char rewritten[2048];
  // Turns "%I64d" into "%lld". Without a match ReplaceAll returns the original pointer, so only
  // formats that contain "%I64" are held to the 2047 characters that fit in rewritten.
  const char* used = ReplaceAll(format, rewritten, sizeof rewritten, "%I64", "%ll");
  // ReplaceAll returns null here only for a null format.
  if (used == nullptr) {
    if (size != 0) buffer[0] = '\0';
    return 0;
  }
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  int count = std::vsnprintf(size ? buffer : nullptr, size, used, arguments);
#pragma GCC diagnostic pop
  if (size != 0) {
    // A failed conversion leaves the buffer undefined: hand back an empty text, never garbage.
    if (count < 0) buffer[0] = '\0';
    buffer[size - 1] = '\0';
  }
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

// Takes no size: the buffer must hold at least 1024 bytes.
int FormatBuffer(char* buffer, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  int count = VFormat(buffer, 1024, format, arguments);
  va_end(arguments);
  return count;
}

// The text lives on this function's stack, so the callback must copy whatever it wants to keep.
// Longer texts are cut to 4095 characters.
void FormatAndCall(void (*function)(const char* text), const char* format, ...) {
  char text[4096];
  va_list arguments;
  va_start(arguments, format);
  VFormat(text, sizeof text, format, arguments);
  va_end(arguments);
  if (function != nullptr) function(text);
}

// Returns source when nothing matched and output once a match was found, so the pointer tells
// which happened. Output receives a copy, cut if needed, in both cases, unless its size is 0. The
// two buffers must not overlap, because source is still being read while output is written.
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
    // An empty search text matches nothing: the source comes back unchanged.
    const char* found = searchLength ? std::strstr(cursor, search) : nullptr;
    if (found == nullptr) {
      Copy(out, cursor, left);
      return result;
    }
    result = output;
    const size_t before = static_cast<size_t>(found - cursor);
    // Strictly greater, so at least one byte stays free for the terminator. The cursor then moves
    // past the match in the source, so replacement text is not searched again.
    if (left > before + replacementLength) {
      std::memcpy(out, cursor, before);
      std::memcpy(out + before, replacement, replacementLength);
      out += before + replacementLength;
      left -= before + replacementLength;
      cursor = found + searchLength;
      continue;
    }
    // The text before the match already fills the buffer.
    if (left <= before) {
      Copy(out, cursor, left);
      return result;
    }
    // Only part of the replacement fits: with 4 bytes left, "ab" before the match and "xyz" to
    // insert, the output ends as "abx".
    std::memcpy(out, cursor, before);
    Copy(out + before, replacement, left - before);
    return result;
  }
}

}  // namespace Quorvane::String
