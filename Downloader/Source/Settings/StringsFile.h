// The data files of the status texts, one per language (Resources/Strings/<code>.strings):
// UTF-8 text, one "Key=text" per line. A key is letters, digits and '_'; the text is everything
// after the first '=' up to the end of the line, spaces included; "\n", "\t" and "\\" in it stand
// for a line feed, a tab and a backslash. A CR before the line end is dropped. Empty lines and
// lines starting with '#' are comments. A key given twice keeps its last text.
#pragma once

#include <cstddef>

#include "Quorvane/Sys/Containers.h"

namespace Downloader {

using StringsFileEntries = Quorvane::STL::Map<Quorvane::STL::String, Quorvane::STL::String>;

struct StringsFileResult {
  bool read = false;    // the file was found and read
  int badLines = 0;     // lines that are neither comments nor entries, skipped
  int firstBadLine = 0; // 1-based, 0 for none
};

StringsFileResult ParseStringsFile(const char* bytes, size_t size, StringsFileEntries* entries);
StringsFileResult ReadStringsFile(const char* path, StringsFileEntries* entries);

}  // namespace Downloader
