// The engine's text helpers: numbers, hexadecimal, URL escaping, printable forms, splitting and
// joining, URLs and durations, and a few small services that go with them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "Quorvane/Sys/Containers.h"

namespace Downloader {

using Text = Quorvane::STL::String;
using TextList = Quorvane::STL::Vector<Quorvane::STL::String>;

Text IntToString(int32_t value);      // "%d"
Text Int64ToString(int64_t value);    // "%lld"
Text UIntToString(uint32_t value);    // "%u"
Text UInt64ToString(uint64_t value);  // "%llu"
// Fixed notation with that many decimals (0 to 20).
Text DoubleToString(double value, int decimals);
// The platform's atoll: leading white space and a sign, then digits; 0 for null.
int64_t ParseInt64(const char* text);

// Two upper-case hexadecimal digits per byte.
Text ByteToHex(uint8_t byte);
Text BytesToHex(const void* bytes, size_t count);
// 0-9, a-z, A-Z, "_", ".", "-" and "/" stay; every other byte becomes "%" and two upper-case digits.
Text UrlEscape(const void* bytes, size_t count);
// Bytes 0x20 to 0x7E stay (when strict, except " * / : < > ? \ |); every other byte becomes its
// two upper-case hexadecimal digits.
Text MakePrintable(std::string_view text, bool strict);
// Hours, minutes and seconds, each at least two digits, joined by ":" (3725 gives "01:02:05").
Text FormatDuration(uint32_t seconds);

// Every separator ends a field; empty fields stay; "" gives one empty field.
TextList SplitString(std::string_view text, char separator);
// The elements in order; the separator goes between two only when both sides are non-empty, the
// text so far does not end with it and the element does not begin with it.
Text JoinPath(const TextList& parts, char separator);
// With "http://" anywhere in the URL: scheme = its first 7 characters and the host starts at 7;
// otherwise the host starts at 0 and scheme is left unchanged. host = up to the first "/" after
// that start (unchanged when there is none); path = after that "/", or the whole text from the
// host's start when there is none.
void SplitUrl(std::string_view url, Text* scheme, Text* host, Text* path);

// a + rand() mod (b - a); a when b is not above a.
int32_t RandomInRange(int32_t a, int32_t b);
void Sha1Digest(const void* bytes, size_t count, uint8_t digest[20]);

// The bundle's "QuorvaneFileVersion" (at most 31 ASCII characters) read as "%d.%d.%d.%d"; true,
// and the four numbers stored, only when all four were read.
bool ReadBundleFileVersion(uint16_t out[4], const char* bundlePath);

}  // namespace Downloader
