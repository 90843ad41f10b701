/*
 * Checks the small text helpers for paths, fields, escaping and formatting, mostly at their edges:
 * empty input, repeated separators and bytes outside ASCII. Several helpers change the string they
 * are given and also return the result, so callers must not count on the old text afterwards.
 */
#include "ScriptModel/TextUtilities.h"

#include <gtest/gtest.h>

#include <string>

using Text = Quorvane::STL::String;

namespace {

TEST(TextUtilitiesTest, SeparatorsAndTrailingCharacters) {
  struct Case {
    const char* input;
    const char* stripped;
    const char* ensured;  // EnsureTrailingChar with '\'
  };
  // Stripping removes the whole run of trailing slashes of both kinds but keeps inner ones.
  // EnsureTrailingChar compares just the last character, so a text ending in '/' still gets a '\'.
  const Case cases[] = {
      {"a\\b\\/", "a\\b", "a\\b\\/\\"}, {"\\/\\", "", "\\/\\"}, {"", "", "\\"}, {"a\\", "a", "a\\"}, {"a", "a", "a\\"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    Text path(c.input);
    EXPECT_EQ(StripTrailingSeparators(path), c.stripped);
    EXPECT_EQ(path, c.stripped);  // changed in place too
    Text text(c.input);
    EXPECT_EQ(EnsureTrailingChar(text, '\\'), c.ensured);
  }
  Text dots("a...");
  EXPECT_EQ(StripTrailingChar(dots, '.'), "a");
  EXPECT_EQ(ToForwardSlashes("a\\b/c\\"), "a/b/c/");
  EXPECT_EQ(ToBackslashes("a\\b/c/"), "a\\b\\c\\");
}

TEST(TextUtilitiesTest, PathRoots) {
  EXPECT_EQ(GetPathRoot("relative\\x"), "<unknown>");
  EXPECT_EQ(GetPathRoot("\\Users\\x"), "/");
  EXPECT_EQ(GetPathRoot("\\Volumes\\Disk\\x"), "/Volumes/Disk/");
  // "Volumes" is matched without regard to case, and the root keeps the spelling of the input.
  EXPECT_EQ(GetPathRoot("/volumes/Disk/x"), "/volumes/Disk/");
}

TEST(TextUtilitiesTest, Fields) {
  const char* expected[] = {"a", "", "b", ""};
  // Field 1 is empty and field 3 does not exist; both give an empty text, so the result alone
  // cannot tell them apart.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(GetDelimitedField("a,,b", ',', i), expected[i]) << i;
  EXPECT_EQ(GetDelimitedField("a,b,", ',', 2), "");
  EXPECT_EQ(GetDelimitedField("", ',', 0), "");

  Quorvane::STL::Vector<Text> parts;
  // Empty fields are skipped here, unlike in GetDelimitedField, and the returned count is the size
  // of the whole vector.
  EXPECT_EQ(SplitString(",a,,b,", ',', parts), 2u);
  EXPECT_EQ(SplitString("c", ',', parts), 3u);  // appended, not replaced
  EXPECT_EQ(parts, (Quorvane::STL::Vector<Text>{"a", "b", "c"}));
}

TEST(TextUtilitiesTest, EscapingAndHex) {
  Text xml("<a href=\"x\">&</a> it's");
  EXPECT_EQ(EscapeXML(xml), "&lt;a href=&quot;x&quot;&gt;&amp;&lt;/a&gt; it's");
  EXPECT_EQ(xml, "&lt;a href=&quot;x&quot;&gt;&amp;&lt;/a&gt; it's");

  Text url("a b{c}%<>\"\n\xE9\x7F#?&/");
  EXPECT_EQ(EscapeURL(url), "a%20b%7bc%7d%25%3c%3e%22%0a%e9\x7F#?&/");

  // The length is passed because the first byte is zero and would otherwise end the text.
  EXPECT_EQ(ToHex(Text("\x00\xFF\x1A", 3)), "00ff1a");
  EXPECT_EQ(ToHex(Text()), "");

  Text upper("abz-\xE9");
  EXPECT_EQ(ToUpper(upper), "ABZ-\xE9");
}

TEST(TextUtilitiesTest, FormatTextCutsAndTakesI64) {
  const char* wideFormat = "%I64d/%s";  // a form the compiler's format check does not know
  EXPECT_EQ(FormatText(wideFormat, static_cast<long long>(-5000000000), "x"), "-5000000000/x");
  std::string longText(5000, 'x');
  EXPECT_EQ(FormatText("%s", longText.c_str()).size(), 4095u);
}

}  // namespace
