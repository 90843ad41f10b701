// The preference-file format of the registry emulation: records of two lines, a type character
// ('$' text, '@' data, '#' number) with the value's key path, then the value (escaped bytes, or
// a signed decimal number). Lines end with a single line feed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Quorvane/Sys/Containers.h"

// Appends the escaped form of the bytes and the line feed: '%' is "%%", other bytes below 0x20
// or from 0x80 up open a run of upper-case hexadecimal pairs that a '%' closes.
void ZRegWriteEscaped(const uint8_t* bytes, size_t count, Quorvane::STL::String& out);
// Decodes one escaped line of data (up to the line feed or the end) into out; returns the bytes
// consumed, the line feed included.
size_t ZRegReadEscaped(const uint8_t* data, size_t size, Quorvane::STL::Vector<uint8_t>& out);

inline constexpr size_t kZRegMaxNameLine = 16383;
inline constexpr size_t kZRegMaxKeyPath = 1023;

struct ZRegRecord {
  char type;                            // '$', '@' or '#'
  const char* keyPath;                  // NUL-terminated, valid during the callback
  int32_t number;                       // '#'
  const uint8_t* bytes;                 // '$' and '@': the decoded bytes (a text without its NUL)
  size_t size;
};

// Reads every record of a file's bytes. Records are handed on only when their key path begins
// with expectedPrefix ("hive\stem\", compared without regard to case) and is at most 1023
// characters long and free of CR and NUL; other records (and records of an unknown type, and an
// incomplete last record) are skipped without losing the place of the records after them.
// Returns the number of records skipped.
size_t ZRegParseRecords(const uint8_t* data, size_t size, const char* expectedPrefix,
                        void (*callback)(const ZRegRecord& record, void* context), void* context);
