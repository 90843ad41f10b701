// The bencode decoder and encoder: what reads, what is refused, and that canonical input writes
// back byte for byte.
#include "Downloader/Bencode.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using Downloader::BencodeError;
using Downloader::BencodeValue;

BencodeValue Decode(const std::string& text, size_t* end = nullptr, BencodeError* error = nullptr) {
  size_t position = 0;
  BencodeValue value =
      Downloader::DecodeValue(reinterpret_cast<const uint8_t*>(text.data()), &position, text.size(), error);
  if (end != nullptr) *end = position;
  return value;
}

std::string Encoded(const BencodeValue& value) {
  const auto text = Downloader::Encode(value);
  return std::string(text.data(), text.size());
}

std::string Nested(char open, int depth, const std::string& inner) {
  std::string text(static_cast<size_t>(depth), open);
  std::string closing(static_cast<size_t>(depth), 'e');
  if (open == 'd') {
    // Each level is a dictionary whose one key "k" holds the next level.
    text.clear();
    for (int i = 0; i < depth; ++i) text += "d1:k";
  }
  return text + inner + closing;
}

TEST(BencodeDecode, ReadsOrRefusesEachCase) {
  struct Case {
    std::string input;
    bool valid;
    std::string canonical;  // what it writes back; empty: the input itself
  };
  const Case cases[] = {
      {"i0e", true, ""},
      {"i42e", true, ""},
      {"i-7e", true, ""},
      {"i03e", true, "i3e"},  // leading zeros are read
      {"i-e", true, "i0e"},   // a lone '-' is 0
      {"i-0e", true, "i0e"},
      {"ie", false, ""},
      {"i12", false, ""},
      {"i1x", false, ""},
      {"i9223372036854775807e", true, ""},
      {"i-9223372036854775808e", true, ""},
      {"i9223372036854775808e", false, ""},
      {"i-9223372036854775809e", false, ""},
      {"i99999999999999999999999e", false, ""},
      {"i" + std::string(63, '0') + "e", true, "i0e"},
      {"i" + std::string(64, '0') + "e", false, ""},  // longer than any 64-bit number
      {"0:", true, ""},
      {"3:abc", true, ""},
      {"4:abc", false, ""},                     // runs past the end
      {"-1:a", false, ""},                      // negative length
      {"99999999999999999:x", false, ""},       // a huge length backed by no bytes
      {"99999999999999999999:x", false, ""},    // a length beyond 64 bits
      {"3abc", false, ""},
      {"x", false, ""},
      {"", false, ""},
      {"le", true, ""},
      {"li1e3:abce", true, ""},
      {"l", false, ""},
      {"li1e", false, ""},
      {"de", true, ""},
      {"d1:ai1ee", true, ""},
      {"d1:ai1e", false, ""},
      {"d1:ae", false, ""},                     // a key without its value
      {"di1ei2ee", false, ""},                  // a key that is no string
      {"d1:bi1e1:ai2ee", true, "d1:ai2e1:bi1ee"},  // unsorted keys are read, written sorted
      {"d1:ai1e1:ai2ee", false, ""},            // a key twice
      {"d1:bi1e1:ai1e1:bi2ee", false, ""},      // a key twice, not next to each other
      {"d1:ai1e2:aai2e1:bi3ee", true, ""},      // a key that is a prefix of another sorts first
      {"d1:\xff" "i1e1:ai2ee", true, "d1:ai2e1:\xff" "i1ee"},  // keys compare as unsigned bytes
      {Nested('l', 64, ""), true, ""},
      {Nested('l', 65, ""), false, ""},
      {Nested('d', 63, "le"), true, ""},
      {Nested('d', 64, "le"), false, ""},
  };
  for (const Case& c : cases) {
    BencodeError error;
    const BencodeValue value = Decode(c.input, nullptr, &error);
    EXPECT_EQ(value.IsValid(), c.valid) << c.input.substr(0, 80);
    if (c.valid) {
      EXPECT_EQ(Encoded(value), c.canonical.empty() ? c.input : c.canonical) << c.input.substr(0, 80);
    } else {
      EXPECT_NE(error.reason, nullptr) << c.input.substr(0, 80);
      EXPECT_LE(error.offset, c.input.size());
    }
  }
}

TEST(BencodeDecode, ValuesAndLookups) {
  const BencodeValue value = Decode("d4:listli1ei-2e3:xyze3:numi12e3:str5:hello5:zerob0:e");
  ASSERT_TRUE(value.IsDictionary());
  EXPECT_EQ(value["num"].integer(), 12);
  EXPECT_EQ(value["str"].string(), "hello");
  EXPECT_TRUE(value["zerob"].IsString());
  EXPECT_EQ(value["list"].Count(), 3u);
  EXPECT_EQ(value["list"].At(1).integer(), -2);
  EXPECT_EQ(value["list"].At(2).string(), "xyz");
  // Missing members and wrong kinds read as the invalid value, 0 and empty.
  EXPECT_FALSE(value["none"].IsValid());
  EXPECT_EQ(value["none"]["deeper"].integer(), 0);
  EXPECT_EQ(value["str"].integer(), 0);
  EXPECT_TRUE(value["num"].string().empty());
  EXPECT_FALSE(value["list"].At(3).IsValid());
  EXPECT_FALSE(value.At(0).IsValid());

  BencodeValue copy = value;  // deep
  copy.Set("num", BencodeValue(int64_t{99}));
  EXPECT_EQ(value["num"].integer(), 12);
  EXPECT_EQ(copy["num"].integer(), 99);
  EXPECT_EQ(Encoded(copy), "d4:listli1ei-2e3:xyze3:numi99e3:str5:hello5:zerob0:e");
}

TEST(BencodeDecode, TopLevelDictionaryAndWhatFollowsIt) {
  const std::string text = "d1:ai1eeTRAILING";
  size_t position = 0;
  BencodeValue value = Downloader::DecodeDictionary(reinterpret_cast<const uint8_t*>(text.data()), &position,
                                                    text.size());
  ASSERT_TRUE(value.IsDictionary());
  EXPECT_EQ(position, 8u);  // the stray bytes are not read
  // The first byte is taken for the opening one without being looked at.
  const std::string other = "X1:ai1ee";
  position = 0;
  value = Downloader::DecodeDictionary(reinterpret_cast<const uint8_t*>(other.data()), &position, other.size());
  ASSERT_TRUE(value.IsDictionary());
  EXPECT_EQ(value["a"].integer(), 1);
  // The end given bounds the read even when more bytes follow in memory.
  const std::string cut = "d1:ai1ee";
  position = 0;
  EXPECT_FALSE(Downloader::DecodeDictionary(reinterpret_cast<const uint8_t*>(cut.data()), &position, 7).IsValid());
  EXPECT_EQ(position, 0u);  // a failed decode leaves the position
}

TEST(BencodeDecode, ReadFlag) {
  const BencodeValue value = Decode("d3:onei1e3:twoi2e4:zeroi0ee");
  EXPECT_TRUE(Downloader::ReadFlag(value, "one", false));
  EXPECT_FALSE(Downloader::ReadFlag(value, "two", true));  // only exactly 1 is set
  EXPECT_FALSE(Downloader::ReadFlag(value, "zero", true));
  EXPECT_TRUE(Downloader::ReadFlag(value, "absent", true));
  EXPECT_FALSE(Downloader::ReadFlag(value, "absent", false));
}

TEST(BencodeEncode, BuiltValues) {
  BencodeValue root = BencodeValue::MakeDictionary();
  root.Set("z", BencodeValue(std::string_view("last")));
  root.Set("a", BencodeValue(int64_t{-5}));
  BencodeValue list = BencodeValue::MakeList();
  list.Append(BencodeValue(std::string_view("x")));
  list.Append(BencodeValue::MakeDictionary());
  root.Set("m", std::move(list));
  root.Set("skipped", BencodeValue());  // an invalid member writes nothing at all
  EXPECT_EQ(Encoded(root), "d1:ai-5e1:ml1:xdee1:z4:laste");
  EXPECT_EQ(Encoded(BencodeValue()), "");
  // Binary strings keep every byte.
  const std::string binary("\0\x01\xff", 3);
  EXPECT_EQ(Encoded(BencodeValue(std::string_view(binary))), std::string("3:") + binary);
}

}  // namespace
