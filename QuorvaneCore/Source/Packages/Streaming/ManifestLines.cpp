/*
 * Cuts manifest text into lines, keys and fields, as views into the caller's text that are good
 * only while that text lives. GetItemTag walks a text line by line, and the Split functions then
 * take a line's value apart; SplitServerUrl alone copies, into the strings it is given. Keywords
 * compare without regard to ASCII case.
 */
#include "ManifestLines.h"

#include <cstring>

namespace Quorvane::Streaming::Manifests {

namespace {

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }

// Splits at runs of ';'; followed[i] tells whether a ';' followed field i. One pass over the
// bytes: lines are short, so a call per field would cost more than it saves.
int SplitFields(std::string_view line, std::string_view* fields, bool* followed, int maximum) {
  int count = 0;
  const char* p = line.data();
  const char* end = p + line.size();
  // A leading ';' gives an empty first field, but a run further on leaves no empty one: "a;;b" is
  // "a" and "b". What follows the last field allowed is dropped.
  while (count < maximum && p < end) {
    const char* start = p;
    while (p < end && *p != ';') ++p;
    fields[count] = std::string_view(start, static_cast<size_t>(p - start));
    followed[count] = p < end;
    ++count;
    while (p < end && *p == ';') ++p;
  }
  return count;
}

// Bytes that end a line (CR, LF, NUL) or split its key from its value ('=').
enum : unsigned char { kPlain = 0, kLineEnd = 1, kEquals = 2 };
struct ByteClasses {
  unsigned char of[256] = {};
  constexpr ByteClasses() {
    of[static_cast<unsigned char>('\r')] = kLineEnd;
    of[static_cast<unsigned char>('\n')] = kLineEnd;
    of[0] = kLineEnd;
    of[static_cast<unsigned char>('=')] = kEquals;
  }
};
constexpr ByteClasses kClasses;

}  // namespace

// With several '=' the text between the first and the last is dropped: "a=b=c" gives the key "a"
// and the value "c".
bool GetItemTag(const char** position, const char* end, ItemTag* tag) {
  const char* p = *position;
  // Only CR and LF are skipped after a line, so a NUL that ended one is still here at the next
  // call and ends the text.
  if (p >= end || *p == '\0') return false;
  const char* firstEquals = nullptr;
  const char* lastEquals = nullptr;
  const char* lineEnd = p;
  for (; lineEnd < end; ++lineEnd) {
    // The cast keeps bytes from 0x80 up from becoming a negative index where char is signed.
    const unsigned char kind = kClasses.of[static_cast<unsigned char>(*lineEnd)];
    if (kind == kPlain) continue;
    if (kind == kLineEnd) break;
    if (firstEquals == nullptr) firstEquals = lineEnd;
    lastEquals = lineEnd;
  }
  if (firstEquals == nullptr) {
    tag->hasKey = false;
    tag->key = std::string_view();
    tag->value = std::string_view(p, static_cast<size_t>(lineEnd - p));
  } else {
    tag->hasKey = true;
    tag->key = std::string_view(p, static_cast<size_t>(firstEquals - p));
    tag->value = std::string_view(lastEquals + 1, static_cast<size_t>(lineEnd - lastEquals - 1));
  }
  while (lineEnd < end && IsLineEnd(*lineEnd)) ++lineEnd;
  *position = lineEnd;
  return true;
}

std::string_view TrimWhitespace(std::string_view text) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

bool StartsWithNoCase(std::string_view text, const char* prefix) {
  const size_t length = std::strlen(prefix);
  if (text.size() < length) return false;
  for (size_t i = 0; i < length; ++i) {
    if (Lower(text[i]) != Lower(prefix[i])) return false;
  }
  return true;
}

// A longer key matches as well, so a caller has to test "sourcemanifest" before "source".
bool KeyStartsWith(std::string_view key, const char* keyword) { return StartsWithNoCase(key, keyword); }

bool KeyEquals(std::string_view key, const char* keyword) {
  return key.size() == std::strlen(keyword) && StartsWithNoCase(key, keyword);
}

// "a.pak;120;2;1" gives four fields, but "a.pak;120" only one, as no ';' follows the 120; it still
// stands in field[1], so go by count.
LineFields SplitFileLine(std::string_view line) {
  LineFields result;
  bool followed[4] = {};
  const int count = SplitFields(line, result.field, followed, 4);
  // Fields one to three need a ';' after them; the fourth may end the line.
  while (result.count < count && (followed[result.count] || result.count == 3)) ++result.count;
  return result;
}

// Here the third field needs its ';' too: "a.pak;4096;0" gives two fields.
LineFields SplitTransportLine(std::string_view line) {
  LineFields result;
  bool followed[4] = {};
  const int count = SplitFields(line, result.field, followed, 3);
  while (result.count < count && followed[result.count]) ++result.count;
  return result;
}

bool SplitValuePair(std::string_view text, std::string_view* first, std::string_view* second) {
  const size_t semicolon = text.find(';');
  if (semicolon == std::string_view::npos) return false;
  *first = text.substr(0, semicolon);
  // "a;;b;c" gives "a" and "b"; when nothing follows the run, second is empty.
  size_t start = semicolon;
  while (start < text.size() && text[start] == ';') ++start;
  const size_t next = text.find(';', start);
  *second = text.substr(start, next == std::string_view::npos ? std::string_view::npos : next - start);
  return true;
}

bool SplitServerUrl(std::string_view url, STL::String* location, STL::String* path) {
  size_t schemeLength = 0;
  if (StartsWithNoCase(url, "http://")) schemeLength = 7;
  else if (StartsWithNoCase(url, "file://")) schemeLength = 7;
  else return false;
  const size_t slash = url.find('/', schemeLength);
  if (slash == std::string_view::npos) return false;
  location->assign(url.data(), slash);
  location->push_back('/');
  size_t rest = slash;
  while (rest < url.size() && url[rest] == '/') ++rest;
  path->assign(url.data() + rest, url.size() - rest);
  return true;
}

}  // namespace Quorvane::Streaming::Manifests
