/*
 * Writes each part of the input as one language's strings file and checks that reading it from
 * disk and parsing it from memory agree. A StringTable built over the finished files is then asked
 * for each text it holds, by lookup and as a format with several argument lists. The files have to
 * be written before the table is constructed, because it takes only their folder.
 */
#include <cstring>
#include <string>

#include "Downloader/StringTable.h"
#include "Settings/FormatSignature.h"
#include "Settings/StringsFile.h"
#include "fuzz/FuzzTargets.h"
#include "fuzz/targets/Scratch.h"

namespace QuorvaneFuzz {

using namespace Downloader;

namespace {

bool IsKey(const Quorvane::STL::String& key) {
  if (key.empty()) return false;
  for (char c : key)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  return true;
}

}  // namespace

int StringsFilesRead(const uint8_t* data, size_t size) {
  const std::vector<std::string_view> parts = SplitParts(data, size);
  // Each part is one language's file, in the table's column order.
  for (size_t i = 0; i < parts.size() && i < kStringLanguageCount; ++i) {
    const std::string path = ScratchPath(std::string("Strings/") + kStringLanguages[i] + ".strings");
    QV_FUZZ_CHECK(WriteScratchFile(path, parts[i]));
    StringsFileEntries fromFile, direct;
    const StringsFileResult read = ReadStringsFile(path.c_str(), &fromFile);
    const StringsFileResult parsed = ParseStringsFile(parts[i].data(), parts[i].size(), &direct);
    // An empty part still makes a file, and an empty file counts as not read.
    QV_FUZZ_CHECK(read.read == !parts[i].empty());
    if (read.read) QV_FUZZ_CHECK(fromFile == direct && read.badLines == parsed.badLines);
    // firstBadLine is 0 exactly when no line is bad, so 0 can never name a line.
    QV_FUZZ_CHECK((parsed.badLines == 0) == (parsed.firstBadLine == 0));
    for (const auto& [key, text] : direct) {
      QV_FUZZ_CHECK(IsKey(key));
      // Unescaping only shortens a text.
      QV_FUZZ_CHECK(text.size() < parts[i].size());
    }
  }
  // The table over them, each text looked up and used as a format for the arguments callers pass.
  StringTable table(ScratchPath("Strings").c_str());
  // Goes through every column, also those whose language got no part and so has no file.
  for (int column = 0; column < kStringLanguageCount; ++column) {
    table.SetLanguage(kStringLanguages[column]);
    QV_FUZZ_CHECK(table.CurrentColumn() == column);
    for (const auto& [key, text] : table.Column(column)) {
      QV_FUZZ_CHECK(table.Lookup(key.c_str()) == text);
      Quorvane::STL::String signature;
      const bool usable = FormatSignature(text.c_str(), &signature);
      constexpr size_t kCapacity = 64;
      // What Format() returns when it cannot use the text. It may exceed kCapacity, as a key of 70
      // letters gives 72 characters, so the length checks below let it through.
      const Quorvane::STL::String missing = "{" + key + "}";
      // An int and a C string fit the signature "is"; the next call's 64-bit integer and double
      // fit "qd". The value 1 << 40 needs more than 32 bits.
      const Quorvane::STL::String two = table.Format(kCapacity, key.c_str(), 7, "seven");
      const Quorvane::STL::String wide = table.Format(kCapacity, key.c_str(), int64_t{1} << 40, 0.5);
      // No arguments at all: only the length of the result is checked.
      const Quorvane::STL::String none = table.Format(kCapacity, key.c_str());
      QV_FUZZ_CHECK(two.size() < kCapacity || two == missing);
      QV_FUZZ_CHECK(wide.size() < kCapacity || wide == missing);
      QV_FUZZ_CHECK(none.size() < kCapacity || none == missing);
      // A text whose conversions are not the arguments' is never used as a format.
      if (!usable || signature != "is") QV_FUZZ_CHECK(two == missing || text == missing);
      if (!usable || signature != "qd") QV_FUZZ_CHECK(wide == missing || text == missing);
    }
  }
  return 0;
}

}  // namespace QuorvaneFuzz
