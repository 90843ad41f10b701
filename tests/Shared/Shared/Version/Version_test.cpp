/*
 * Checks the version types and the readers that fill them: parsing dotted text into four parts,
 * tags of up to four characters, the ordering of component records, and version lookup in a
 * bundle's Info.plist. Bundles are made in a temporary folder, and output arrays often start with
 * marker values so that a test can tell "left alone" from "set to zero". An AssertionRecorder
 * collects the text of failed assertions, which lets the tests go on past a bad argument and check
 * the value that comes back.
 */
#include "Shared/Version/Version.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "support/ComponentFixtures.h"
#include "support/TempDir.h"

namespace {

using Parts = std::array<int32_t, 4>;

// Get asserts on an index outside 0 to 3, so the four parts are read one by one with fixed
// indexes.
Parts PartsOf(const Version::VersionNumber& v) { return {v.Get(0), v.Get(1), v.Get(2), v.Get(3)}; }

// Parsing is all or nothing: "1.2.3" gives four times -1, not 1, 2, 3 and a filler. Leading
// blanks, text after the fourth number and a fifth part are ignored. A negative part makes the
// text invalid, and 2147483647 is the largest value a part can hold.
TEST(VersionNumber, ParsesFourPartsOrGivesInvalid) {
  const struct {
    const char* text;
    Parts expected;
  } cases[] = {
      {"4.3.2.11480", {4, 3, 2, 11480}},
      {"  4.3.2.11480 beta", {4, 3, 2, 11480}},
      {"1.2.3.4.5", {1, 2, 3, 4}},
      {"0.0.0.0", {0, 0, 0, 0}},
      {"1.2.3", {-1, -1, -1, -1}},
      {"1.2.-3.4", {-1, -1, -1, -1}},
      {"", {-1, -1, -1, -1}},
      {nullptr, {-1, -1, -1, -1}},
      {"a.b.c.d", {-1, -1, -1, -1}},
      {"1.2.3.99999999999999999999", {-1, -1, -1, -1}},  // out of range: no number
      {"2147483647.0.0.1", {2147483647, 0, 0, 1}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PartsOf(Version::ParseVersionString(c.text)), c.expected) << (c.text ? c.text : "(null)");
  }
}

TEST(VersionNumber, DefaultClearAndAssertions) {
  QuorvaneTest::AssertionRecorder recorder;
  Version::VersionNumber v;
  EXPECT_EQ(v, Version::InvalidVersion());
  EXPECT_EQ(Version::VersionNumber::Size(), 4);
  // 7 passes the assertion because it is not negative; -2 further down is neither that nor the
  // invalid value.
  v.Clear(7);
  EXPECT_EQ(PartsOf(v), (Parts{7, 7, 7, 7}));
  EXPECT_TRUE(recorder.Seen().empty());
  v.Clear(-2);  // asserts, and sets the parts all the same
  EXPECT_EQ(PartsOf(v), (Parts{-2, -2, -2, -2}));
  ASSERT_EQ(recorder.Seen().size(), 1u);
  EXPECT_EQ(recorder.Seen()[0], "clearTo >= 0 || clearTo == k_invalidValue|");
  // Drops the Clear message so that the list compared below holds just the two from Get.
  recorder.Clear();
  // An index below or above the range asserts and then yields the invalid value, so a caller gets
  // a defined result even when assertions do not stop the program.
  EXPECT_EQ(v.Get(-1), Version::VersionNumber::k_invalidValue);
  EXPECT_EQ(v.Get(4), Version::VersionNumber::k_invalidValue);
  EXPECT_EQ(recorder.Seen(), (std::vector<std::string>{"index >= 0|", "index < Size()|"}));
}

TEST(Tag, TextConversionEqualityAndOrder) {
  // A tag keeps four characters, so "Korth" becomes "Kort". Shorter texts keep their length and
  // differ from longer ones that begin alike.
  EXPECT_EQ(Version::TagToString(Version::Tag("Korth")), "Kort");
  EXPECT_EQ(Version::TagToString(Version::Tag("")), "");
  EXPECT_EQ(Version::Tag(""), Version::Tag());
  EXPECT_EQ(Version::TagToString(Version::Tag("Win")), "Win");
  EXPECT_NE(Version::Tag("Win"), Version::Tag("Wind"));
  EXPECT_EQ(Version::Tag("Wind")[3], 'd');
  {
    QuorvaneTest::AssertionRecorder recorder;
    // Index 4 is one past the last character: it asserts once and reads as 0.
    EXPECT_EQ(Version::Tag("Wind")[4], 0);
    EXPECT_EQ(recorder.Seen().size(), 1u);
  }
  // A shorter tag sorts before a longer one with the same beginning: "Kor", then "KorB". The tags
  // are added in reverse, so the sort has to move them to pass.
  const std::vector<std::string> sorted = {"Hvex", "Kor", "KorB", "KorT", "Tool", "Y2", "Y2B"};
  std::vector<Version::Tag> tags;
  for (auto it = sorted.rbegin(); it != sorted.rend(); ++it) tags.emplace_back(it->c_str());
  std::sort(tags.begin(), tags.end());
  std::vector<std::string> names;
  for (const auto& t : tags) names.emplace_back(Version::TagToString(t).c_str());
  EXPECT_EQ(names, sorted);
  // High bytes compare unsigned.
  EXPECT_LT(Version::CompareTags(Version::Tag("A"), Version::Tag("\xC3")), 0);
}

// The order looks at the product first and then at the name. Records a and b differ in source and
// version alone, so neither is less than the other and a map ordered this way treats them as one
// key.
TEST(ComponentRecord, KeyIgnoresSourceAndVersion) {
  Version::ComponentRecordLess less;
  Version::ComponentRecord a{Version::Tag("Kor"), Version::Tag("enUS"), "x", "1"};
  Version::ComponentRecord b{Version::Tag("Kor"), Version::Tag("enUS"), "y", "2"};
  Version::ComponentRecord c{Version::Tag("Kor"), Version::Tag("frFR"), "", ""};
  EXPECT_FALSE(less(a, b));
  EXPECT_FALSE(less(b, a));
  EXPECT_TRUE(less(a, c));
  EXPECT_TRUE(less(Version::ComponentRecord{Version::Tag("Hvex"), Version::Tag("Win"), "", ""}, a));
}

// A full four-part QuorvaneFileVersion wins over CFBundleVersion. If it is incomplete, its parts
// stay and CFBundleVersion supplies the first: "4.0.1" with "7" gives 7, 0, 1, 0. Without a usable
// CFBundleVersion the read fails, yet the parts found so far remain in the output.
TEST(BundleVersion, ReadsInfoPlist) {
  QuorvaneTest::TempDir dir;
  const struct {
    std::vector<std::pair<std::string, std::string>> strings;
    bool ok;
    Parts parts;
  } cases[] = {
      {{{"CFBundleVersion", "512"}}, true, {512, 0, 0, 0}},
      {{{"CFBundleVersion", "9.9.9.9"}, {"QuorvaneFileVersion", "4.3.2.11480"}}, true, {4, 3, 2, 11480}},
      {{{"QuorvaneFileVersion", "4.0.1"}, {"CFBundleVersion", "7"}}, true, {7, 0, 1, 0}},
      {{{"QuorvaneFileVersion", "4.0.1"}}, false, {4, 0, 1, 0}},
      {{{"CFBundleName", "Game"}}, false, {0, 0, 0, 0}},
      {{{"CFBundleVersion", "release"}}, false, {0, 0, 0, 0}},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string bundle = dir / ("B" + std::to_string(n++) + ".app");
    QuorvaneTest::MakeBundle(bundle, c.strings);
    // The nines show that all four parts are written, on failure too.
    int32_t parts[4] = {9, 9, 9, 9};
    EXPECT_EQ(Version::ReadBundleVersion(bundle.c_str(), parts), c.ok) << bundle;
    EXPECT_EQ((Parts{parts[0], parts[1], parts[2], parts[3]}), c.parts) << bundle;
  }
  // Backslashes count as separators.
  std::string backslashed = dir / "B0.app";
  // B0.app is the first bundle made above, which is why 512 is expected again.
  std::replace(backslashed.begin(), backslashed.end(), '/', '\\');
  int32_t parts[4];
  EXPECT_TRUE(Version::ReadBundleVersion(backslashed.c_str(), parts));
  EXPECT_EQ(parts[0], 512);
}

// On a missing bundle the file and bundle readers leave the output as it was, while the product
// reader sets it to zeros. Callers that keep a default in the output depend on which reader they
// use.
TEST(BundleVersion, OutputsOnFailureDifferByReader) {
  QuorvaneTest::TempDir dir;
  const std::string missing = dir / "Missing.app";
  int32_t file[4] = {5, 5, 5, 5};
  EXPECT_FALSE(Version::GetFileVersionAtPath(missing.c_str(), file));
  EXPECT_EQ((Parts{file[0], file[1], file[2], file[3]}), (Parts{5, 5, 5, 5}));
  int32_t product[4] = {5, 5, 5, 5};
  EXPECT_FALSE(Version::GetProductVersionAtPath(missing.c_str(), product));
  EXPECT_EQ((Parts{product[0], product[1], product[2], product[3]}), (Parts{0, 0, 0, 0}));
  EXPECT_FALSE(Version::GetProductVersionAtPath(nullptr, product));
  EXPECT_FALSE(Version::GetProductVersionAtPath("", product));

  Version::VersionNumber v(1, 1, 1, 1);
  EXPECT_FALSE(Version::GetBundleVersionAtPath(missing.c_str(), &v));
  EXPECT_EQ(v, Version::VersionNumber(1, 1, 1, 1));
  EXPECT_FALSE(Version::GetBundleVersionAtPath("", &v));
  EXPECT_FALSE(Version::GetBundleVersionAtPath(missing.c_str(), nullptr));

  const std::string good = dir / "Good.app";
  QuorvaneTest::MakeBundle(good, {{"QuorvaneFileVersion", "3.3.5.12340"}});
  EXPECT_TRUE(Version::GetBundleVersionAtPath(good.c_str(), &v));
  EXPECT_EQ(v, Version::VersionNumber(3, 3, 5, 12340));
  // The output is optional here: with null the call just tells whether a version can be read.
  // GetBundleVersionAtPath was given null above only with a missing bundle.
  EXPECT_TRUE(Version::GetFileVersionAtPath(good.c_str(), nullptr));
  EXPECT_TRUE(Version::GetFileVersionAtPath(good.c_str(), file));
  EXPECT_EQ(file[3], 12340);
}

// Each text must end in a false result, not in a crash or a hang. The nested arrays go 10000
// levels deep, and the huge value has 2 << 20, or 2097152, digits.
TEST(BundleVersion, DamagedPropertyListsFailCleanly) {
  QuorvaneTest::TempDir dir;
  std::string deep = "<plist><dict>";
  for (int i = 0; i < 10000; ++i) deep += "<array>";
  const std::string huge = QuorvaneTest::InfoPlistXml({{"CFBundleVersion", std::string(2 << 20, '1')}});
  // In the entity case b to g each hold ten of the entity before, so one g stands for a million
  // copies of a and the string asks for seven million.
  const std::vector<std::string> texts = {
      "",
      "<plist><dict><key>CFBundleVersion</key><string>5",  // cut short
      deep,
      huge,
      "<dict><key>CFBundleVersion</key><string>5</string></dict>",  // no plist root
      // An entity expansion bomb: expat's amplification limit stops it.
      "<?xml version=\"1.0\"?><!DOCTYPE p [<!ENTITY a \"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\">"
      "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\"><!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">"
      "<!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\"><!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\">"
      "<!ENTITY f \"&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;\"><!ENTITY g \"&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;\">]>"
      "<plist><dict><key>CFBundleVersion</key><string>&g;&g;&g;&g;&g;&g;&g;1</string></dict></plist>",
  };
  int n = 0;
  for (const std::string& text : texts) {
    const std::string bundle = dir / ("Bad" + std::to_string(n++) + ".app");
    QuorvaneTest::MakeBundle(bundle, {});
    // MakeBundle has to run first because it creates the folders; the damaged text then takes the
    // place of the property list.
    QuorvaneTest::WriteWholeFile(bundle + "/Contents/Info.plist", text);
    int32_t parts[4];
    EXPECT_FALSE(Version::ReadBundleVersion(bundle.c_str(), parts)) << n;
  }
  // A value that is not a string is not a version.
  const std::string bundle = dir / "Int.app";
  QuorvaneTest::MakeBundle(bundle, {});
  QuorvaneTest::WriteWholeFile(bundle + "/Contents/Info.plist",
                               "<plist><dict><key>CFBundleVersion</key><integer>5</integer>"
                               "<key>Other</key><string>6</string></dict></plist>");
  int32_t parts[4];
  // The string after the integer belongs to the key Other, so it must not be taken as the value of
  // CFBundleVersion.
  EXPECT_FALSE(Version::ReadBundleVersion(bundle.c_str(), parts));
}

}  // namespace
