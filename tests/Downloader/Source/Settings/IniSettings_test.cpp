// The INI reader over files written by the test: the line rules, the 255-character cut, the
// first-occurrence rule and the case-insensitive lookup the speed profiles use.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "Downloader/IniSettings.h"
#include "support/TempDir.h"

using namespace QuorvaneTest;
using namespace Downloader;

namespace {

IniSettingsMap Parse(const std::string& text) {
  IniSettingsMap map;
  IniSettings::Parse(text.data(), text.size(), map);
  return map;
}

std::vector<std::pair<std::string, std::string>> Entries(const IniSettingsMap& map) {
  std::vector<std::pair<std::string, std::string>> entries;
  for (const auto& [key, value] : map) entries.emplace_back(key.c_str(), value.c_str());
  return entries;
}

using Entry = std::pair<std::string, std::string>;

}  // namespace

TEST(IniSettings, LineRules) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<Entry> expected;
  };
  const std::vector<Case> cases = {
      {"first occurrence wins", "[Downloader]\nminUploads=6\nminUploads=9\n", {{"[Downloader]minUploads", "6"}}},
      {"spaces stay in key and value", "[Downloader]\nminUploads = 6\n", {{"[Downloader]minUploads ", " 6"}}},
      {"comments, blank and space-only lines", ";minUploads=1\n\n   \n[A]\n; x=1\nk=v\n", {{"[A]k", "v"}}},
      {"key before any section", "k=v\n[S]\nk=w\n", {{"[S]k", "w"}, {"k", "v"}}},
      {"control characters removed", "[S]\r\nk\t=\x01v\r\n", {{"[S]k", "v"}}},
      {"the section line is kept whole", "[S] trailing ; text\nk=1\n", {{"[S] trailing ; text" "k", "1"}}},
      {"only the first '=' splits", "[S]\na=b=c\n", {{"[S]a", "b=c"}}},
      {"empty key and empty value", "[S]\n=x\ny=\n", {{"[S]", "x"}, {"[S]y", ""}}},
      {"no line end at the end", "[S]\nk=v", {{"[S]k", "v"}}},
      {"first wins without regard to case", "[S]\nKey=1\n[s]\nkey=2\n", {{"[S]Key", "1"}}},
      {"a NUL byte is a control character", std::string("[S]\nk=a\0b\n", 10), {{"[S]k", "ab"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Entries(Parse(c.text)), c.expected);
  }
}

TEST(IniSettings, LongLinesContinueAsNewLines) {
  // 255 characters are read at once: a key line of 300 characters splits after 255, and its rest
  // ("=rest" here) becomes a line of its own.
  const std::string key(250, 'k');
  const std::string text = "[S]\n" + key + "12345" + "=x\n" + "lead" + "=tail\n";
  const IniSettingsMap map = Parse(text);
  EXPECT_EQ(Entries(map), (std::vector<Entry>{{"[S]", "x"}, {"[S]lead", "tail"}}));

  // A line of exactly 254 characters and its line end fit in one read; 255 and the line end
  // leave the line end as an empty line.
  const std::string value254(254 - 2, 'v');
  EXPECT_EQ(GetIniInt(Parse("[S]\nk=" + value254 + "\nn=5\n"), "[S]n"), 5);
  const std::string value255(255 - 2, 'v');
  const IniSettingsMap cut = Parse("[S]\nk=" + value255 + "\nn=5\n");
  EXPECT_EQ(cut.at(Quorvane::STL::String("[S]k")).size(), value255.size());
  EXPECT_EQ(GetIniInt(cut, "[S]n"), 5);

  // A section line longer than 255 characters keeps its first 255.
  const std::string section = "[" + std::string(300, 's') + "]";
  const IniSettingsMap sections = Parse(section + "\nk=1\n");
  ASSERT_EQ(sections.size(), 1u);  // the rest "sss...]" has no '=' and changes nothing
  EXPECT_EQ(sections.begin()->first.size(), 255u + 1);
}

TEST(IniSettings, LookupAnswersMinusOneWhenAbsent) {
  const IniSettingsMap map = Parse("[Downloader]\nminUploads=6\nletters=abc\nspaced= 12x\nnegative=-7\nhuge=99999999999\n");
  struct Case {
    const char* key;
    int32_t expected;
  };
  const Case cases[] = {
      {"[downloader]MINUPLOADS", 6}, {"[Downloader]letters", 0}, {"[Downloader]spaced", 12},
      {"[Downloader]negative", -7},  {"[Downloader]huge", INT32_MAX}, {"[Downloader]absent", -1},
      {"", -1},                      {"minUploads", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(GetIniInt(map, c.key), c.expected);
  }
  EXPECT_EQ(GetIniInt(map, nullptr), -1);
}

TEST(IniSettings, ReadsFilesAndEmptiesTheMapFirst) {
  TempDir dir;
  WriteWholeFile(dir / "a.ini", "[Downloader]\r\nmaxUploads=7\r\n");
  IniSettingsMap map;
  map[Quorvane::STL::String("stale")] = "1";
  ASSERT_TRUE(IniSettings::Read((dir / "a.ini").c_str(), map));
  EXPECT_EQ(Entries(map), (std::vector<Entry>{{"[Downloader]maxUploads", "7"}}));

  // A file larger than one read buffer, with a key across the buffer boundary.
  std::string big = "[S]\n";
  while (big.size() < 40000) big += "; filler line of a comment\n";
  big += "k=1\n";
  WriteWholeFile(dir / "big.ini", big);
  ASSERT_TRUE(IniSettings::Read((dir / "big.ini").c_str(), map));
  EXPECT_EQ(GetIniInt(map, "[S]k"), 1);

  WriteWholeFile(dir / "empty.ini", "");
  EXPECT_TRUE(IniSettings::Read((dir / "empty.ini").c_str(), map));
  EXPECT_TRUE(map.empty());

  map[Quorvane::STL::String("stale")] = "1";
  EXPECT_FALSE(IniSettings::Read((dir / "missing.ini").c_str(), map));
  EXPECT_TRUE(map.empty());
  EXPECT_FALSE(IniSettings::Read(dir.Path().c_str(), map));  // a folder
}
