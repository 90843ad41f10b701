// Zero-terminated 8-bit strings in caller buffers. Capacities count the terminating zero;
// bounded copies and appends always terminate; length and comparisons accept null.
#pragma once

#include <cstdarg>
#include <cstddef>

namespace Quorvane::String {

size_t Copy(char* destination, const char* source, size_t capacity);
size_t Append(char* destination, const char* source, size_t capacity);
size_t Length(const char* string);

// printf-style, with "%I64" accepted as "%ll". Always terminates; returns vsnprintf's count.
int VFormat(char* buffer, size_t size, const char* format, va_list arguments);
int Format(char* buffer, size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));
// The buffer must hold 1024 bytes.
int FormatBuffer(char* buffer, const char* format, ...) __attribute__((format(printf, 2, 3)));
const char* ReplaceAll(const char* source, char* output, size_t outputSize, const char* search,
                       const char* replacement);

}  // namespace Quorvane::String
