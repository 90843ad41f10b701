// The line syntax shared by every kind of streaming manifest: key=value lines, and the
// ';'-separated fields of file, source and transport lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "Quorvane/Sys/Containers.h"

namespace Quorvane::Streaming::Manifests {

struct ItemTag {
  std::string_view key;  // the text before the first '='
  std::string_view value;  // the text after the last '='; the whole line when there is no '='
  bool hasKey = false;
};

// Splits the line at *position (ending at the first CR, LF or NUL, or at end) and moves past it
// and the whole run of CR and LF after it. False at the end of the text or at a NUL.
bool GetItemTag(const char** position, const char* end, ItemTag* tag);
// Without spaces, tabs, CR and LF at both ends.
std::string_view TrimWhitespace(std::string_view text);
// True when the key starts with the keyword, ignoring case (only the keyword's length counts).
bool KeyStartsWith(std::string_view key, const char* keyword);
bool KeyEquals(std::string_view key, const char* keyword);

// Up to four ';'-separated fields (a run of ';' is one separator). A field counts as present
// when a ';' follows it; the fourth of a file line also when it ends the line.
struct LineFields {
  std::string_view field[4];
  int count = 0;  // fields present, from the first
};
LineFields SplitFileLine(std::string_view line);
LineFields SplitTransportLine(std::string_view line);

// The text before the first run of ';' and the text up to the next run (or the end); false when
// the text has no ';' (neither is set).
bool SplitValuePair(std::string_view text, std::string_view* first, std::string_view* second);
// "http://" or "file://" (any case), then a '/' after the scheme: the location is the text up to
// that '/' and one "/", the path what follows the run of '/' there. False for anything else.
bool SplitServerUrl(std::string_view url, STL::String* location, STL::String* path);

bool StartsWithNoCase(std::string_view text, const char* prefix);

}  // namespace Quorvane::Streaming::Manifests
