// The engine's text helpers and Base64, with the cases their callers rely on.
#include "Downloader/TextUtil.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Downloader/Base64.h"
#include "support/TempDir.h"

namespace {

// Copies by length rather than up to a terminator, so a stray zero byte shows up in a comparison.
std::string S(const Quorvane::STL::String& text) { return std::string(text.data(), text.size()); }

// Keeps order and empty items, so a whole split result can be compared at once.
std::vector<std::string> V(const Downloader::TextList& list) {
  std::vector<std::string> out;
  for (const auto& item : list) out.push_back(S(item));
  return out;
}

TEST(TextUtil, Numbers) {
  // Written as a subtraction because 2147483648 alone does not fit an int. The lowest value has no
  // positive counterpart, so it catches a conversion that negates first.
  EXPECT_EQ(S(Downloader::IntToString(-2147483647 - 1)), "-2147483648");
  EXPECT_EQ(S(Downloader::Int64ToString(INT64_MIN)), "-9223372036854775808");
  EXPECT_EQ(S(Downloader::UIntToString(4294967295u)), "4294967295");
  EXPECT_EQ(S(Downloader::UInt64ToString(UINT64_MAX)), "18446744073709551615");
  EXPECT_EQ(S(Downloader::DoubleToString(3.14159, 2)), "3.14");
  // 2.5 is exact in binary, a true tie, and goes to the even digit: 2, not 3.
  EXPECT_EQ(S(Downloader::DoubleToString(2.5, 0)), "2");
  // 301 digits before the point, the point and one decimal make 303.
  EXPECT_EQ(S(Downloader::DoubleToString(1e300, 1)).size(), 303u);  // fixed notation, whole
  // Leading blanks are skipped, the sign counts, and reading stops at the first character that is
  // no digit.
  EXPECT_EQ(Downloader::ParseInt64("  -42xyz"), -42);
  EXPECT_EQ(Downloader::ParseInt64(nullptr), 0);
}

TEST(TextUtil, HexEscapesAndPrintableForms) {
  EXPECT_EQ(S(Downloader::ByteToHex(0x0A)), "0A");
  const uint8_t bytes[] = {0x00, 0xFF, 0x7B};
  EXPECT_EQ(S(Downloader::BytesToHex(bytes, 3)), "00FF7B");
  const uint8_t escaped[] = {0x20, 0xFF};
  EXPECT_EQ(S(Downloader::UrlEscape(escaped, 2)), "%20%FF");
  EXPECT_EQ(S(Downloader::UrlEscape("a/b.c", 5)), "a/b.c");
  // "~" is escaped here, although RFC 3986 counts it as unreserved.
  EXPECT_EQ(S(Downloader::UrlEscape("A-z_9~", 6)), "A-z_9%7E");
  EXPECT_EQ(S(Downloader::MakePrintable("a:b", false)), "a:b");
  // With the flag set, ":" (0x3A) becomes its two bare hex digits, without a percent sign.
  EXPECT_EQ(S(Downloader::MakePrintable("a:b", true)), "a3Ab");
  // Control bytes are replaced even with the flag off: 0x01 gives "01" and 0x7F gives "7F".
  EXPECT_EQ(S(Downloader::MakePrintable(std::string("\x01QVN\x7f", 5), false)), "01QVN7F");
  EXPECT_EQ(S(Downloader::MakePrintable("\"*/:<>?\\|", true)), "222A2F3A3C3E3F5C7C");
}

TEST(TextUtil, Durations) {
  EXPECT_EQ(S(Downloader::FormatDuration(0)), "00:00:00");
  EXPECT_EQ(S(Downloader::FormatDuration(3725)), "01:02:05");
  // 360000 / 3600 is 100: hours do not roll over into days, and the field grows past two digits.
  EXPECT_EQ(S(Downloader::FormatDuration(360000)), "100:00:00");
}

TEST(TextUtil, SplittingAndJoining) {
  EXPECT_EQ(V(Downloader::SplitString("a||b", '|')), (std::vector<std::string>{"a", "", "b"}));
  // An empty text is one empty item, not an empty list; n separators give n + 1 items.
  EXPECT_EQ(V(Downloader::SplitString("", '|')), (std::vector<std::string>{""}));
  EXPECT_EQ(V(Downloader::SplitString("a|", '|')), (std::vector<std::string>{"a", ""}));
  // Parts meet with exactly one separator, whichever side brings its own, and empty parts add
  // none.
  EXPECT_EQ(S(Downloader::JoinPath({"base/", "7"}, '/')), "base/7");
  EXPECT_EQ(S(Downloader::JoinPath({"a", "", "b"}, '/')), "a/b");
  EXPECT_EQ(S(Downloader::JoinPath({"a", "/b"}, '/')), "a/b");
  EXPECT_EQ(S(Downloader::JoinPath({"", "x"}, '/')), "x");
}

TEST(TextUtil, SplitUrl) {
  // "kept" marks an output the call must leave alone; it is set again before each case that checks
  // this.
  Quorvane::STL::String scheme = "kept", host = "kept", path;
  Downloader::SplitUrl("http://h:80/x/y", &scheme, &host, &path);
  EXPECT_EQ(S(scheme), "http://");
  EXPECT_EQ(S(host), "h:80");
  EXPECT_EQ(S(path), "x/y");
  scheme = "kept";
  Downloader::SplitUrl("h/p", &scheme, &host, &path);
  EXPECT_EQ(S(scheme), "kept");
  EXPECT_EQ(S(host), "h");
  EXPECT_EQ(S(path), "p");
  host = "kept";
  Downloader::SplitUrl("http://nohost", &scheme, &host, &path);
  EXPECT_EQ(S(host), "kept");  // no "/": the host stays
  EXPECT_EQ(S(path), "nohost");
}

TEST(TextUtil, RandomInRangeStaysInRange) {
  for (int i = 0; i < 1000; ++i) {
    const int32_t value = Downloader::RandomInRange(-3, 4);
    EXPECT_GE(value, -3);
    EXPECT_LT(value, 4);
  }
  // An empty range gives its lower end.
  EXPECT_EQ(Downloader::RandomInRange(5, 5), 5);
  // The span here is 4294967295, too wide for a signed 32-bit difference.
  EXPECT_EQ(Downloader::RandomInRange(INT32_MIN, INT32_MAX) < INT32_MAX, true);
}

TEST(TextUtil, ReadBundleFileVersion) {
  QuorvaneTest::TempDir dir;
  const std::string bundle = dir / "Game.app";
  QuorvaneTest::RunCommand("mkdir -p '" + bundle + "/Contents'");
  // Rewrites the whole file for each case. The bundle version is a well-formed decoy, so a reader
  // that fell back to it would wrongly succeed on "2.2.1".
  auto plist = [&](const std::string& value) {
    QuorvaneTest::WriteWholeFile(bundle + "/Contents/Info.plist",
                                 "<?xml version=\"1.0\"?>\n<plist version=\"1.0\"><dict>"
                                 "<key>CFBundleVersion</key><string>9.9.9.9</string>"
                                 "<key>QuorvaneFileVersion</key><string>" + value + "</string></dict></plist>\n");
  };
  uint16_t version[4] = {};
  plist("2.2.1.1302");
  ASSERT_TRUE(Downloader::ReadBundleFileVersion(version, bundle.c_str()));
  EXPECT_EQ(version[0], 2);
  EXPECT_EQ(version[3], 1302);
  plist("2.2.1");  // three numbers are not a version; the bundle version is not looked at
  EXPECT_FALSE(Downloader::ReadBundleFileVersion(version, bundle.c_str()));
  EXPECT_FALSE(Downloader::ReadBundleFileVersion(version, (dir / "Missing.app").c_str()));
}

TEST(Base64, EncodeAndDecode) {
  char text[16];
  EXPECT_EQ(Downloader::Base64Encode("abc", 3, text, sizeof text), 4u);
  EXPECT_STREQ(text, "YWJj");
  EXPECT_EQ(Downloader::Base64Encode("a", 1, text, sizeof text), 4u);
  EXPECT_STREQ(text, "YQ==");
  EXPECT_EQ(Downloader::Base64Encode("ab", 2, text, sizeof text), 4u);
  EXPECT_STREQ(text, "YWI=");
  // Only whole groups that leave room for the terminator are written.
  EXPECT_EQ(Downloader::Base64Encode("abcdef", 6, text, 8), 4u);
  EXPECT_STREQ(text, "YWJj");
  // One group needs four characters and the terminator, five in all; with room for four the result
  // is still a terminated empty string.
  EXPECT_EQ(Downloader::Base64Encode("abc", 3, text, 4), 0u);
  EXPECT_STREQ(text, "");

  uint8_t bytes[16];
  EXPECT_EQ(Downloader::Base64Decode("YQ==", 4, bytes, sizeof bytes), 3u);  // the padded group gives 3
  EXPECT_EQ(bytes[0], 0x61);
  EXPECT_EQ(bytes[1], 0);
  EXPECT_EQ(bytes[2], 0);
  EXPECT_EQ(Downloader::Base64Decode("YWJjYQ", 6, bytes, sizeof bytes), 3u);  // a short last group: nothing
  EXPECT_EQ(std::memcmp(bytes, "abc", 3), 0);
  EXPECT_EQ(Downloader::Base64Decode("YWJjYWJj", 8, bytes, 4), 3u);  // room for one group only
  // Here the output comes first and the limit of 8 covers the terminator too: three bytes and a
  // zero.
  EXPECT_EQ(Downloader::Base64DecodeText(bytes, "YWJj", 8), 3u);
  EXPECT_STREQ(reinterpret_cast<char*>(bytes), "abc");
  // A round trip of every byte value.
  uint8_t all[256];
  for (int i = 0; i < 256; ++i) all[i] = static_cast<uint8_t>(i);
  char encoded[400];
  // 256 bytes make 86 groups, the last holding one byte: 344 characters and a terminator, within
  // the 400.
  const size_t length = Downloader::Base64Encode(all, sizeof all, encoded, sizeof encoded);
  uint8_t decoded[300];
  // 86 groups of 3 give 258, so the buffer must be larger than the original data; the comparison
  // below leaves the two fill bytes out.
  EXPECT_EQ(Downloader::Base64Decode(encoded, length, decoded, sizeof decoded), 258u);  // 256 and 2 fill bytes
  EXPECT_EQ(std::memcmp(decoded, all, sizeof all), 0);
}

}  // namespace
