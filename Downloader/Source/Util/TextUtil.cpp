/*
 * Turns numbers, bytes, durations, paths and URLs into text and takes some of them apart again,
 * with small helpers for random numbers, SHA-1 and bundle versions. The functions share no state
 * of their own; the number formatters go through Formatted and the hex writers through AppendHex,
 * so digits are upper case throughout.
 */
#include "Downloader/TextUtil.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Quorvane/Sys/Hash.h"
#include "Shared/Version/Version.h"

namespace Downloader {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

// The result must fit in 71 characters, since snprintf reports the full length even when it cuts
// the text. The longest 64-bit number takes 20.
template <typename... Args>
Text Formatted(const char* format, Args... arguments) {
  char text[72];
  const int length = std::snprintf(text, sizeof text, format, arguments...);
  return Text(text, length > 0 ? static_cast<size_t>(length) : 0);
}

void AppendHex(Text& out, uint8_t byte) {
  out.push_back(kHexDigits[byte >> 4]);
  out.push_back(kHexDigits[byte & 0xF]);
}

}  // namespace

Text IntToString(int32_t value) { return Formatted("%d", value); }
Text Int64ToString(int64_t value) { return Formatted("%" PRId64, value); }
Text UIntToString(uint32_t value) { return Formatted("%u", value); }
Text UInt64ToString(uint64_t value) { return Formatted("%" PRIu64, value); }

// The largest double has 309 digits before the point; with a sign, the point and 20 decimals that
// makes 331 characters, within the buffer.
Text DoubleToString(double value, int decimals) {
  if (decimals < 0) decimals = 0;
  if (decimals > 20) decimals = 20;
  // Fixed notation of large numbers runs to hundreds of digits.
  char text[400];
  const int length = std::snprintf(text, sizeof text, "%.*f", decimals, value);
  if (length < 0) return Text();
  return Text(text, static_cast<size_t>(length) < sizeof text ? static_cast<size_t>(length) : sizeof text - 1);
}

// Null gives 0, and so does text without a leading number, so a caller cannot tell either from a
// real "0".
int64_t ParseInt64(const char* text) { return text == nullptr ? 0 : std::atoll(text); }

Text ByteToHex(uint8_t byte) {
  Text out;
  AppendHex(out, byte);
  return out;
}

Text BytesToHex(const void* bytes, size_t count) {
  Text out;
  out.reserve(2 * count);
  const auto* p = static_cast<const uint8_t*>(bytes);
  for (size_t i = 0; i < count; ++i) AppendHex(out, p[i]);
  return out;
}

// The slash stays as it is, so a whole path can be escaped in one call: "a b/c" becomes "a%20b/c".
// Three characters per byte is the worst case reserved for.
Text UrlEscape(const void* bytes, size_t count) {
  Text out;
  out.reserve(count * 3);
  const auto* p = static_cast<const uint8_t*>(bytes);
  for (size_t i = 0; i < count; ++i) {
    const uint8_t c = p[i];
    const bool plain = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' ||
                       c == '.' || c == '-' || c == '/';
    if (plain) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      AppendHex(out, c);
    }
  }
  return out;
}

// A byte that is not kept becomes two bare hex digits, so the result cannot be turned back: strict
// "a:b" gives "a3Ab".
Text MakePrintable(std::string_view text, bool strict) {
  Text out;
  out.reserve(text.size());
  for (char ch : text) {
    const auto c = static_cast<uint8_t>(ch);
    bool keep = c >= 0x20 && c <= 0x7E;
    if (keep && strict && std::strchr("\"*/:<>?\\|", ch) != nullptr) keep = false;
    if (keep) {
      out.push_back(ch);
    } else {
      AppendHex(out, c);
    }
  }
  return out;
}

// Hours are not wrapped into days and may pass two digits: 360000 seconds give "100:00:00".
Text FormatDuration(uint32_t seconds) {
  return Formatted("%02u:%02u:%02u", seconds / 3600, seconds / 60 % 60, seconds % 60);
}

// Empty fields are kept: "a,,b" gives three fields, a trailing separator adds an empty one, and
// empty text gives one empty field.
TextList SplitString(std::string_view text, char separator) {
  TextList fields;
  size_t start = 0;
  for (;;) {
    const size_t mark = text.find(separator, start);
    if (mark == std::string_view::npos) {
      fields.emplace_back(text.substr(start));
      return fields;
    }
    fields.emplace_back(text.substr(start, mark - start));
    start = mark + 1;
  }
}

// A separator is added only where neither side has one; existing ones are not merged, so "a/" and
// "/b" give "a//b".
Text JoinPath(const TextList& parts, char separator) {
  Text out;
  for (const Text& part : parts) {
    if (!out.empty() && !part.empty() && out.back() != separator && part.front() != separator) out.push_back(separator);
    out.append(part);
  }
  return out;
}

void SplitUrl(std::string_view url, Text* scheme, Text* host, Text* path) {
  size_t start = 0;
  if (url.find("http://") != std::string_view::npos) {
    *scheme = Text(url.substr(0, 7));
    start = 7;
  }
  const size_t slash = url.find('/', start);
  if (slash == std::string_view::npos) {
    *path = Text(url.substr(start < url.size() ? start : url.size()));
    return;
  }
  *host = Text(url.substr(start, slash - start));
  *path = Text(url.substr(slash + 1));
}

// The upper bound is excluded: 5 and 8 give 5, 6 or 7. The span is taken in 64 bits because b - a
// can exceed an int32_t.
int32_t RandomInRange(int32_t a, int32_t b) {
  if (b <= a) return a;
  const int64_t span = static_cast<int64_t>(b) - a;
  return static_cast<int32_t>(a + std::rand() % span);
}

void Sha1Digest(const void* bytes, size_t count, uint8_t digest[20]) { Quorvane::Hash::SHA1(digest, bytes, count); }

// On failure out is left untouched.
bool ReadBundleFileVersion(uint16_t out[4], const char* bundlePath) {
  char text[32];
  if (!Version::ReadBundleInfoString(bundlePath, "QuorvaneFileVersion", text, sizeof text)) return false;
  const Version::VersionNumber version = Version::ParseVersionString(text);
  if (version == Version::InvalidVersion()) return false;
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint16_t>(version.Get(i));
  return true;
}

}  // namespace Downloader
