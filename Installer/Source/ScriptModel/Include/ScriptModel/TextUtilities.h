// Text helpers the whole installer shares: separators, trailing characters, fields, escaping and the
// printf-style formatter. Texts are byte strings; nothing here interprets multi-byte characters.
// Functions that take a string by non-const reference change it in place and return a copy.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "Quorvane/Sys/Containers.h"

// Prints into a 4096-byte buffer (at most 4095 characters kept); "%I64" is taken as "%ll".
Quorvane::STL::String FormatText(const char* format, ...) __attribute__((format(printf, 1, 2)));
Quorvane::STL::String VFormatText(const char* format, va_list arguments);

// The local time now in the standard C form ("Sun Sep 16 01:03:52 1973"), without a line end.
Quorvane::STL::String LocalDateText();

Quorvane::STL::String ToForwardSlashes(const Quorvane::STL::String& path);
Quorvane::STL::String ToBackslashes(const Quorvane::STL::String& path);
// The path's root in "/" form ("/" or "/Volumes/Name/"); "<unknown>" for a relative path.
Quorvane::STL::String GetPathRoot(const Quorvane::STL::String& path);
Quorvane::STL::String& StripTrailingSeparators(Quorvane::STL::String& path);
Quorvane::STL::String EnsureTrailingChar(Quorvane::STL::String& text, char character);
Quorvane::STL::String StripTrailingChar(Quorvane::STL::String& text, char character);

// The field after `index` separators, up to the next one; empty when there are fewer fields.
Quorvane::STL::String GetDelimitedField(const char* text, char separator, int index);
// Appends every non-empty field; returns the vector's size afterwards.
unsigned SplitString(const Quorvane::STL::String& text, char separator, Quorvane::STL::Vector<Quorvane::STL::String>& out);
Quorvane::STL::String ToUpper(Quorvane::STL::String& text);

// & < > and the double quote become entities; the apostrophe stays.
Quorvane::STL::String EscapeXML(Quorvane::STL::String& text);
// Bytes 0x00-0x20 and 0x80-0xFF and % < > { } " become "%" and two lower-case hex digits.
Quorvane::STL::String EscapeURL(Quorvane::STL::String& text);
Quorvane::STL::String ToHex(const Quorvane::STL::String& bytes);
