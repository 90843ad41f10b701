/*
 * Turns a strings file into a map of key to text. ReadStringsFile checks and loads the file,
 * ParseStringsFile cuts the bytes into lines, and ParseLine and Unescape decode each one. A bad
 * line is counted and passed over, so the good lines around it still count. Entries already in the
 * map stay unless a line gives the same key.
 */
#include "Settings/StringsFile.h"

#include "Quorvane/Sys/File.h"
#include "Quorvane/Sys/Memory.h"

namespace Downloader {

namespace {

using Text = Quorvane::STL::String;

// The status texts of one language stay far below this; anything larger is not ours.
constexpr uint32_t kMaxFileSize = 4u << 20;

bool IsKeyCharacter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// False for an unknown escape or a backslash at the end.
bool Unescape(const char* begin, const char* end, Text* text) {
  text->clear();
  for (const char* p = begin; p < end; ++p) {
    if (*p != '\\') {
      text->push_back(*p);
      continue;
    }
    if (++p == end) return false;
    switch (*p) {
      case 'n': text->push_back('\n'); break;
      case 't': text->push_back('\t'); break;
      case '\\': text->push_back('\\'); break;
      default: return false;
    }
  }
  return true;
}

bool ParseLine(const char* begin, const char* end, StringsFileEntries* entries) {
  // The CR goes first, so a line holding nothing else counts as empty and not as bad.
  if (end > begin && end[-1] == '\r') --end;
  if (begin == end || *begin == '#') return true;
  const char* equals = begin;
  while (equals < end && IsKeyCharacter(*equals)) ++equals;
  // "Key =x" fails here: the key scan stops at the space, not at '='.
  if (equals == begin || equals == end || *equals != '=') return false;
  // Decoded into a local, so a bad escape leaves the map untouched.
  Text text;
  if (!Unescape(equals + 1, end, &text)) return false;
  (*entries)[Text(begin, equals)] = std::move(text);
  return true;
}

}  // namespace

StringsFileResult ParseStringsFile(const char* bytes, size_t size, StringsFileEntries* entries) {
  StringsFileResult result;
  result.read = true;
  const char* end = bytes + size;
  int line = 0;
  for (const char* p = bytes; p < end;) {
    const char* lineEnd = p;
    while (lineEnd < end && *lineEnd != '\n') ++lineEnd;
    ++line;
    if (!ParseLine(p, lineEnd, entries)) {
      ++result.badLines;
      if (result.firstBadLine == 0) result.firstBadLine = line;
    }
    // A line feed at the very end starts no further line: "A=1\n" is one line.
    p = lineEnd < end ? lineEnd + 1 : end;
  }
  return result;
}

StringsFileResult ReadStringsFile(const char* path, StringsFileEntries* entries) {
  Quorvane::File::FileInfo info;
  // An empty file is refused too and comes back with read still false.
  if (!Quorvane::File::GetFileInfo(path, &info) || !info.regularFile || info.size <= 0 || info.size > kMaxFileSize)
    return StringsFileResult();
  char* data = nullptr;
  uint32_t size = 0;
  if (!Quorvane::File::LoadFile(path, &data, &size, 0)) return StringsFileResult();
  StringsFileResult result = ParseStringsFile(data, size, entries);
  QV_FREE(data);
  return result;
}

}  // namespace Downloader
