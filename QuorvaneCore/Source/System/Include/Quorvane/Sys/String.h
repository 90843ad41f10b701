// Zero-terminated 8-bit strings in caller buffers. Capacities count the terminating zero;
// bounded copies and appends always terminate; length and comparisons accept null. Searches
// bounded by n look at no more than n characters and stop at the terminator.
#pragma once

#include <cstdarg>
#include <cstddef>

// The allocating duplicator keeps its own short name: code written against the platform's
// string functions calls it as String::Duplicate(text, file, line).
namespace String {
// Null for null; otherwise a copy from the core allocator, freed with the Memory free functions.
char* Duplicate(const char* string, const char* sourceFile, int line);
}  // namespace String

namespace Quorvane::String {

using ::String::Duplicate;

size_t Copy(char* destination, const char* source, size_t capacity);
size_t Append(char* destination, const char* source, size_t capacity);
// A bounded copy in which every separator ('/' or '\') is written as the first one met.
char* UnifySeparators(const char* source, char* destination, size_t capacity);
char* Duplicate(const char* string);
char* DuplicateWithLocation(const char* string, const char* sourceFile, int line);

size_t Length(const char* string);
// Equality needs two non-null strings; comparisons order null first and two nulls as equal.
bool Equal(const char* a, const char* b);
bool EqualN(const char* a, const char* b, size_t n);
bool EqualNoCase(const char* a, const char* b);
bool EqualNoCaseN(const char* a, const char* b, size_t n);
int Compare(const char* a, const char* b);
int CompareNoCase(const char* a, const char* b);
int CompareNoCaseN(const char* a, const char* b, size_t n);

// Null for a null string or a zero character.
const char* FindChar(const char* string, char character, size_t n);
char* FindChar(char* string, char character, size_t n);
const char* FindLastChar(const char* string, char character, size_t n);
char* FindLastChar(char* string, char character, size_t n);
// The caller guarantees a non-null string; a zero character finds nothing.
const char* FindCharUnchecked(const char* string, char character, size_t n);
const char* FindLastCharUnchecked(const char* string, char character, size_t n);
const char* FindLastSeparator(const char* string, size_t n);
char* FindLastSeparator(char* string, size_t n);
// Substring searches within the first min(length, n) characters; an empty substring matches at
// once (FindLast at that bound, FindNoCase at the start).
const char* FindLast(const char* string, const char* substring, size_t n);
const char* FindNoCase(const char* string, const char* substring, size_t n);
char* FindNoCase(char* string, const char* substring, size_t n);

void ToLower(char* string);
// 0-15 for hexadecimal digits of either case, 0 for every other byte.
int HexDigitValue(char character);
// Upper case, from the low four bits of value.
char HexDigitChar(int value);

// printf-style, with "%I64" accepted as "%ll". Always terminates; returns vsnprintf's count.
// The compiler checks literal formats against their arguments, so code writes "%lld"; "%I64"
// serves formats that arrive as data (localized texts, formats written for another platform).
int VFormat(char* buffer, size_t size, const char* format, va_list arguments);
int Format(char* buffer, size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));
// The buffer must hold 1024 bytes.
int FormatBuffer(char* buffer, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Formats into a local buffer of 4096 bytes and passes the text, valid only during the call.
void FormatAndCall(void (*function)(const char* text), const char* format, ...) __attribute__((format(printf, 2, 3)));
// Returns output when at least one replacement was made (output then holds the rewritten text,
// cut to fit), else source (output then holds a bounded copy).
const char* ReplaceAll(const char* source, char* output, size_t outputSize, const char* search,
                       const char* replacement);

}  // namespace Quorvane::String
