// The downloader's built-in English texts: every key its sources look up has one.
#include "Settings/BuiltInStrings.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <map>
#include <string>

#include "Downloader/StatusTexts.h"
#include "Downloader/StringTable.h"
#include "Settings/StringsFile.h"
#include "support/SourceFiles.h"

namespace {

// The key of every look-up written with a literal key: the calls below, each followed by an
// optional capacity and the key in quotes.
std::map<std::string, std::string> KeysInSources(const std::string& folder) {
  static const char* const kCalls[] = {"GetLocalizedString(", "FormatLocalized(", "FormatLocalizedInto(", "GetMenuText(",
                                       "Lookup("};
  std::map<std::string, std::string> keys;
  for (const auto& [path, source] : QuorvaneTest::ReadSourceFiles(folder)) {
    for (const char* call : kCalls) {
      for (size_t at = source.find(call); at != std::string::npos; at = source.find(call, at + 1)) {
        size_t p = at + std::strlen(call);
        while (p < source.size() && (std::isdigit(static_cast<unsigned char>(source[p])) || source[p] == ',' || source[p] == ' ')) ++p;
        if (p >= source.size() || source[p] != '"') continue;
        const size_t end = source.find('"', p + 1);
        if (end == std::string::npos) continue;
        keys.emplace(source.substr(p + 1, end - p - 1), path);
      }
    }
  }
  return keys;
}

TEST(BuiltInStrings, EveryKeyTheDownloaderLooksUpHasAnEnglishText) {
  Downloader::StringsFileEntries english;
  ASSERT_TRUE(Downloader::ParseStringsFile(Downloader::kBuiltInEnglishStrings, std::strlen(Downloader::kBuiltInEnglishStrings),
                                           &english)
                  .read);
  const auto keys = KeysInSources(std::string(QV_TEST_SOURCE_DIR) + "/../Downloader/Source");
  ASSERT_GT(keys.size(), 40u);
  std::string missing;
  for (const auto& [key, file] : keys) {
    if (english.count(key.c_str()) == 0) missing += key + " (" + file + ")\n";
  }
  EXPECT_EQ(missing, "");
  // The keys of the status tables, through the functions that read them.
  for (uint32_t code = 0; code <= 5; ++code) EXPECT_NE(Downloader::GetActivityText(code, "x")[0], '{') << code;
  for (uint32_t code = 0; code <= 17; ++code) {
    EXPECT_NE(Downloader::GetAlertText(code)[0], '{') << code;
    if (code > 0) {
      EXPECT_NE(Downloader::GetAlertHelpUrl(code)[0], '{') << code;
    }
  }
}

}  // namespace
