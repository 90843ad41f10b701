/*
 * Formats, splits, converts and escapes texts and paths. Several functions change the text passed
 * by reference and also return it, so callers can use either; those that take a const text leave
 * it alone.
 */
#include "ScriptModel/TextUtilities.h"

#include <cctype>
#include <cstdarg>
#include <ctime>

#include "Quorvane/Sys/File.h"
#include "Quorvane/Sys/String.h"

using Text = Quorvane::STL::String;

namespace {

constexpr size_t kFormatBufferSize = 4096;
const char kHexDigits[] = "0123456789abcdef";

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

Text Replaced(const Text& text, char from, char to) {
  Text result(text);
  for (char& c : result)
    if (c == from) c = to;
  return result;
}

}  // namespace

Text VFormatText(const char* format, va_list arguments) {
  char buffer[kFormatBufferSize];
  Quorvane::String::VFormat(buffer, sizeof buffer, format, arguments);
  return Text(buffer);
}

// The arguments are not converted, so a String has to be passed as its c_str().
Text FormatText(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  Text text = VFormatText(format, arguments);
  va_end(arguments);
  return text;
}

Text LocalDateText() {
  const time_t now = time(nullptr);
  struct tm local {};
  // The reentrant form fills the caller's struct, so threads do not share the static one of
  // localtime.
  localtime_r(&now, &local);
  char date[64] = {0};
  strftime(date, sizeof date, "%a %b %e %H:%M:%S %Y", &local);
  return Text(date);
}

Text ToForwardSlashes(const Text& path) { return Replaced(path, '\\', '/'); }

Text ToBackslashes(const Text& path) { return Replaced(path, '/', '\\'); }

Text GetPathRoot(const Text& path) {
  Text slashed = ToForwardSlashes(path);
  int rootLength = Quorvane::File::GetRootLength(slashed.c_str());
  // No root still gives printable text, which suits the error messages built from it.
  if (rootLength <= 0) return Text("<unknown>");
  // The root of "/Volumes/Name" reaches one past the text; the separator it stands for is added.
  if (static_cast<size_t>(rootLength) > slashed.size()) return slashed + "/";
  return slashed.substr(0, static_cast<size_t>(rootLength));
}

// A path made only of separators, such as "/", ends up empty.
Text& StripTrailingSeparators(Text& path) {
  while (!path.empty() && IsSeparator(path.back())) path.pop_back();
  return path;
}

// Adds the character only when it is missing, so a second call changes nothing. An empty text
// becomes that character alone.
Text EnsureTrailingChar(Text& text, char character) {
  if (text.empty() || text.back() != character) text.push_back(character);
  return text;
}

Text StripTrailingChar(Text& text, char character) {
  while (!text.empty() && text.back() == character) text.pop_back();
  return text;
}

// The index counts from zero and empty fields count: in "a,,c" index 1 is empty and index 2 is
// "c". An index past the end also gives an empty text, so the two cases look alike to the caller.
Text GetDelimitedField(const char* text, char separator, int index) {
  if (!text || index < 0) return Text();
  const char* p = text;
  for (int skipped = 0; skipped < index; ++skipped) {
    while (*p && *p != separator) ++p;
    if (!*p) return Text();
    ++p;
  }
  const char* end = p;
  while (*end && *end != separator) ++end;
  return Text(p, static_cast<size_t>(end - p));
}

// Unlike GetDelimitedField, empty fields are dropped: "a,,c" gives "a" and "c". New fields are
// appended, and the count returned includes whatever the vector already held.
unsigned SplitString(const Text& text, char separator, Quorvane::STL::Vector<Text>& out) {
  Text field;
  for (char c : text) {
    if (c == separator) {
      if (!field.empty()) out.push_back(field);
      field.clear();
    } else {
      field.push_back(c);
    }
  }
  if (!field.empty()) out.push_back(field);
  return static_cast<unsigned>(out.size());
}

Text ToUpper(Text& text) {
  // The cast matters: toupper is undefined for negative values, which a plain char above 0x7F may
  // have.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Both escapers build the result in one forward pass, so an inserted escape is never looked at
// again (the same outcome as replacing in place from the last byte to the first).
Text EscapeXML(Text& text) {
  Text result;
  result.reserve(text.size());
  for (char c : text) {
    switch (c) {
      // Text that is already escaped is escaped again, "&lt;" becoming "&amp;lt;", so call this
      // once per text.
      case '&': result += "&amp;"; break;
      case '<': result += "&lt;"; break;
      case '>': result += "&gt;"; break;
      case '"': result += "&quot;"; break;
      // Apostrophes pass unchanged, so an attribute value needs double quotes around it.
      default: result.push_back(c);
    }
  }
  text.swap(result);
  return text;
}

Text EscapeURL(Text& text) {
  Text result;
  result.reserve(text.size());
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    // Characters such as '/', '?' and '&' pass, so a whole URL can be given. The percent sign is
    // escaped, which turns "%20" into "%2520".
    bool escape = byte <= 0x20 || byte >= 0x80 || c == '%' || c == '<' || c == '>' || c == '{' || c == '}' || c == '"';
    if (escape) {
      result.push_back('%');
      result.push_back(kHexDigits[byte >> 4]);
      result.push_back(kHexDigits[byte & 15]);
    } else {
      result.push_back(c);
    }
  }
  text.swap(result);
  return text;
}

Text ToHex(const Text& bytes) {
  Text result;
  result.reserve(bytes.size() * 2);
  for (char c : bytes) {
    auto byte = static_cast<unsigned char>(c);
    // High half first: the byte 0x0A gives "0a". The unsigned cast above keeps the index within 0
    // to 15.
    result.push_back(kHexDigits[byte >> 4]);
    result.push_back(kHexDigits[byte & 15]);
  }
  return result;
}
