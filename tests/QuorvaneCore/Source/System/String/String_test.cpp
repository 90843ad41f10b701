/*
 * Checks string calls that take a bound and accept null, then the types built over text: a counted
 * handle, hash functors, a case-insensitive ordering and an address comparator for qsort. Expected
 * results are mostly literal, so the cut points and return values below are the contract that
 * callers depend on. Each test builds its own data and can run alone. Some rules show only under a
 * memory checker, such as the single release of a handle's block.
 */
#include "Quorvane/Sys/String.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <arpa/inet.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "Quorvane/Sys/AddressOrder.h"
#include "Quorvane/Sys/CaseInsensitive.h"
#include "Quorvane/Sys/Containers.h"
#include "Quorvane/Sys/Memory.h"
#include "Quorvane/Sys/TextHandle.h"
#include "Quorvane/Sys/TextHash.h"

namespace Str = Quorvane::String;

TEST(String, BoundedCopyAndAppend) {
  char buffer[16];
  // Copy returns the characters written, not the length of the source as strlcpy does: size 3
  // leaves room for "he", so the result is 2.
  EXPECT_EQ(Str::Copy(buffer, "hello", 3), 2u);
  EXPECT_STREQ(buffer, "he");
  EXPECT_EQ(Str::Copy(buffer, nullptr, 8), 0u);
  EXPECT_STREQ(buffer, "");
  // The marker shows that size 0 writes nothing, not even a terminating zero.
  buffer[0] = 'x';
  EXPECT_EQ(Str::Copy(buffer, "hello", 0), 0u);
  EXPECT_EQ(buffer[0], 'x');
  EXPECT_EQ(Str::Copy(nullptr, "hello", 8), 0u);
  EXPECT_EQ(Str::Copy(buffer, "hello", sizeof buffer), 5u);

  // Append returns the resulting length. In 5 bytes, "ab" has room for two more characters and the
  // zero, which gives "abcd" and 4.
  char ab[5] = "ab";
  EXPECT_EQ(Str::Append(ab, "cdef", 5), 4u);
  EXPECT_STREQ(ab, "abcd");
  // This array has no terminating zero, so the search for the end must stop at the size. Append
  // then reports 4 and leaves the bytes alone.
  char full[4] = {'w', 'x', 'y', 'z'};
  EXPECT_EQ(Str::Append(full, "q", 4), 4u);
  EXPECT_EQ(std::string(full, 4), "wxyz");
  EXPECT_EQ(Str::Append(ab, nullptr, 5), 4u);
  EXPECT_EQ(Str::Append(ab, "z", 0), 0u);
}

TEST(String, UnifySeparators) {
  // The first separator in the source decides the style of all the others, so "a\\b/c" takes
  // backslashes and "a/b\\c" takes slashes. The capacity includes the zero: 4 keeps "a/b", and 1
  // keeps only the empty string.
  struct Case {
    const char* source;
    size_t capacity;
    const char* expected;
  };
  const Case cases[] = {
      {"a\\b/c", 16, "a\\b\\c"}, {"a/b\\c", 16, "a/b/c"}, {"name", 16, "name"},
      {"a/b\\c", 4, "a/b"},      {"abc", 1, ""},          {nullptr, 8, ""},
  };
  for (const Case& c : cases) {
    char out[16] = "garbage";
    EXPECT_EQ(Str::UnifySeparators(c.source, out, c.capacity), out);
    EXPECT_STREQ(out, c.expected) << (c.source ? c.source : "(null)");
  }
  char out[4];
  EXPECT_EQ(Str::UnifySeparators("a", out, 0), nullptr);
  EXPECT_EQ(Str::UnifySeparators("a", nullptr, 4), nullptr);
}

TEST(String, DuplicateUsesTheCoreAllocator) {
  EXPECT_EQ(Str::Duplicate(nullptr), nullptr);
  // All three copies are made before the loop body first runs, and each one is given back through
  // Memory::Free, not free() or delete.
  for (char* copy : {Str::Duplicate("text"), ::String::Duplicate("text", __FILE__, __LINE__),
                     Str::DuplicateWithLocation("text", __FILE__, __LINE__)}) {
    EXPECT_STREQ(copy, "text");
    Quorvane::Memory::Free(copy);
  }
}

TEST(String, NullSafeEqualityAndComparison) {
  EXPECT_EQ(Str::Length(nullptr), 0u);
  EXPECT_EQ(Str::Length("abc"), 3u);
  // Two nulls are not equal here, although Compare returns 0 for them below. Replacing one call
  // with the other therefore changes what happens on null.
  EXPECT_FALSE(Str::Equal(nullptr, nullptr));
  EXPECT_FALSE(Str::EqualNoCase(nullptr, nullptr));
  EXPECT_FALSE(Str::Equal("a", nullptr));
  EXPECT_TRUE(Str::Equal("abc", "abc"));
  EXPECT_TRUE(Str::EqualN("abcx", "abcy", 3));
  EXPECT_FALSE(Str::EqualN("abcx", "abcy", 4));
  EXPECT_TRUE(Str::EqualNoCase("ABC", "abc"));
  EXPECT_TRUE(Str::EqualNoCaseN("ABCx", "abcy", 3));
  EXPECT_FALSE(Str::EqualNoCaseN(nullptr, "abc", 3));

  // Null sorts before any text. For "abc" and "ABD", the case-sensitive result is positive because
  // 'a' (97) follows 'A' (65). Without case, 'c' precedes 'd', and the two-character comparison in
  // the last column sees them as equal.
  struct Case {
    const char* a;
    const char* b;
    int compare, noCase, noCase2;
  };
  const Case cases[] = {
      {nullptr, nullptr, 0, 0, 0}, {nullptr, "a", -1, -1, -1}, {"a", nullptr, 1, 1, 1},
      {"abc", "ABD", 1, -1, 0},    {"abc", "abc", 0, 0, 0},    {"b", "A", 1, 1, 1},
  };
  // Only the sign of a comparison is checked, so an implementation may return any magnitude.
  auto sign = [](int v) { return (v > 0) - (v < 0); };
  for (const Case& c : cases) {
    EXPECT_EQ(sign(Str::Compare(c.a, c.b)), c.compare);
    EXPECT_EQ(sign(Str::CompareNoCase(c.a, c.b)), c.noCase);
    EXPECT_EQ(sign(Str::CompareNoCaseN(c.a, c.b, 2)), c.noCase2);
  }
}

TEST(String, BoundedSearches) {
  const char* text = "abcabc";
  // Unlike strchr, a search for the zero character finds nothing instead of the terminator.
  EXPECT_EQ(Str::FindChar(text, '\0', 10), nullptr);
  // The bound counts the characters examined: 'c' at index 2 is missed with 2 and found with 3.
  EXPECT_EQ(Str::FindChar(text, 'c', 2), nullptr);
  EXPECT_EQ(Str::FindChar(text, 'c', 3), text + 2);
  EXPECT_EQ(Str::FindChar(static_cast<const char*>(nullptr), 'c', 3), nullptr);
  EXPECT_EQ(Str::FindLastChar(text, 'c', 10), text + 5);
  EXPECT_EQ(Str::FindLastChar(text, 'c', 5), text + 2);
  EXPECT_EQ(Str::FindLastChar(text, '\0', 10), nullptr);
  EXPECT_EQ(Str::FindCharUnchecked(text, 'b', 10), text + 1);
  EXPECT_EQ(Str::FindLastCharUnchecked(text, 'a', 10), text + 3);
  EXPECT_EQ(Str::FindLastCharUnchecked(text, '\0', 10), nullptr);

  char writable[] = "dir/sub\\file";
  // Both separator kinds count. A bound of 7 covers indexes 0 to 6, so the backslash at 7 drops
  // out and the slash at 3 is found.
  EXPECT_EQ(Str::FindLastSeparator(writable, 100), writable + 7);
  EXPECT_EQ(Str::FindLastSeparator(writable, 7), writable + 3);
  EXPECT_EQ(Str::FindLastSeparator(static_cast<const char*>(nullptr), 7), nullptr);
  EXPECT_EQ(Str::FindChar(writable, 'f', 100), writable + 8);

  // The whole match must lie within the bound: 4 covers "abca", so the later "bc" at index 4 is
  // out of reach. An empty search text matches at the end of the covered range.
  EXPECT_EQ(Str::FindLast(text, "bc", 4), text + 1);
  EXPECT_EQ(Str::FindLast(text, "bc", 100), text + 4);
  EXPECT_EQ(Str::FindLast(text, "", 4), text + 4);
  EXPECT_EQ(Str::FindLast(text, "abcabcx", 100), nullptr);
  EXPECT_EQ(Str::FindLast(nullptr, "a", 4), nullptr);
  const char* mixed = "xABc";
  EXPECT_EQ(Str::FindNoCase(mixed, "ab", 10), mixed + 1);
  // Three characters cover "xAB", and the 'c' that would complete the match lies beyond them.
  EXPECT_EQ(Str::FindNoCase(mixed, "bc", 3), nullptr);
  EXPECT_EQ(Str::FindNoCase(mixed, "", 10), mixed);
  EXPECT_EQ(Str::FindNoCase(mixed, nullptr, 10), nullptr);
  char mixedWritable[] = "xABc";
  EXPECT_EQ(Str::FindNoCase(mixedWritable, "C", 10), mixedWritable + 3);

  // A bound shorter than the string keeps the search inside it, even with no terminator there.
  const char unterminated[3] = {'a', 'b', 'c'};
  EXPECT_EQ(Str::FindChar(unterminated, 'c', 3), unterminated + 2);
  EXPECT_EQ(Str::FindLastChar(unterminated, 'a', 3), unterminated);
}

TEST(String, CaseAndHexDigits) {
  // The last byte lies outside ASCII and must come through unchanged; only the letters A to Z are
  // lowered here.
  char text[] = "MiXeD 123 \xC4";
  Str::ToLower(text);
  EXPECT_STREQ(text, "mixed 123 \xC4");
  Str::ToLower(nullptr);

  EXPECT_EQ(Str::HexDigitValue('f'), 15);
  EXPECT_EQ(Str::HexDigitValue('F'), 15);
  EXPECT_EQ(Str::HexDigitValue('9'), 9);
  // A character that is no hex digit gives 0, the same as '0', so a caller that must tell them
  // apart has to check beforehand.
  EXPECT_EQ(Str::HexDigitValue('G'), 0);
  // Where char is signed, these bytes arrive as negative values, and a table indexed with them
  // directly would be read out of range.
  for (int c = 0x80; c <= 0xFF; ++c) EXPECT_EQ(Str::HexDigitValue(static_cast<char>(c)), 0) << c;
  // Only the low four bits count: 26 is 16 + 10 and gives 'A', while -1 has all four bits set and
  // gives 'F'.
  EXPECT_EQ(Str::HexDigitChar(26), 'A');
  EXPECT_EQ(Str::HexDigitChar(-1), 'F');
}

TEST(String, FormatWithThe64BitPrefix) {
  char buffer[64];
  // The compiler reads "I" as glibc's digits flag; the run-time rewrite is what is tested here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat"
  EXPECT_EQ(Str::Format(buffer, sizeof buffer, "%I64d|%I64u|%s", static_cast<long long>(-9000000000000000000LL),
                        static_cast<unsigned long long>(18000000000000000000ULL), "x"),
            43);
#pragma GCC diagnostic pop
  EXPECT_STREQ(buffer, "-9000000000000000000|18000000000000000000|x");

  char small[10];
  // As with snprintf, the result is the full length of 20, although only 9 characters and the zero
  // fit.
  EXPECT_EQ(Str::Format(small, sizeof small, "%s", "01234567890123456789"), 20);
  EXPECT_STREQ(small, "012345678");
  small[0] = 'q';
  // Size 0 returns 0, whereas snprintf would return the needed length of 3.
  EXPECT_EQ(Str::Format(small, 0, "%s", "abc"), 0);
  EXPECT_EQ(small[0], 'q');
  EXPECT_EQ(Str::Format(small, sizeof small, nullptr), 0);
  EXPECT_STREQ(small, "");

  char big[1024];
  EXPECT_EQ(Str::FormatBuffer(big, "%d-%s", 7, "seven"), 7);
  EXPECT_STREQ(big, "7-seven");

  // A long format without the prefix is used as it is, at any length.
  const std::string longFormat = std::string(3000, 'x') + "%d";
  std::vector<char> wide(4000);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  EXPECT_EQ(Str::Format(wide.data(), wide.size(), longFormat.c_str(), 5), 3001);
#pragma GCC diagnostic pop
  EXPECT_EQ(std::string(wide.data()), std::string(3000, 'x') + "5");

  // A lambda without captures can still reach a static variable. The string keeps its own copy of
  // the text after the callback returns.
  static std::string called;
  Str::FormatAndCall([](const char* text) { called = text; }, "Deadlocked in NewConn (waiting for %d locks)", 3);
  EXPECT_EQ(called, "Deadlocked in NewConn (waiting for 3 locks)");
}

TEST(String, ReplaceAll) {
  // The output receives the text in every row, cut to the size, but the return value is the source
  // itself when nothing was replaced. In the fourth row, "xx" and the first two characters of
  // "%ll" fill the four usable places. An empty search text matches nothing.
  struct Case {
    const char* source;
    size_t size;
    const char* search;
    const char* replacement;
    bool replaced;
    const char* output;
  };
  const Case cases[] = {
      {"a%I64d b%I64u", 64, "%I64", "%ll", true, "a%lld b%llu"},
      {"nothing here", 64, "%I64", "%ll", false, "nothing here"},
      {"nothing here", 5, "%I64", "%ll", false, "noth"},
      {"xx%I64d", 5, "%I64", "%ll", true, "xx%l"},     // the replacement is cut
      {"xxxxx%I64d", 4, "%I64", "%ll", true, "xxx"},   // the text before it is cut
      {"xxxx%I64d", 4, "%I64", "%ll", true, "xxx"},    // exactly no room left for the zero
      {"abab", 64, "ab", "", true, ""},
      {"abc", 64, "", "z", false, "abc"},
  };
  for (const Case& c : cases) {
    char output[64];
    const char* result = Str::ReplaceAll(c.source, output, c.size, c.search, c.replacement);
    EXPECT_EQ(result, c.replaced ? output : c.source) << c.source << " " << c.size;
    EXPECT_STREQ(output, c.output) << c.source << " " << c.size;
  }
  char output[8];
  EXPECT_EQ(Str::ReplaceAll(nullptr, output, 8, "a", "b"), nullptr);
  // Without an output buffer the source comes back. The string_view makes this a comparison of
  // text, since two equal literals need not share an address.
  EXPECT_EQ(Str::ReplaceAll("a", nullptr, 8, "a", "b"), std::string_view("a"));
}

TEST(String, TextHandleSharesAndReleasesItsBlock) {
  using Handle = Str::TextHandle<const char>;
  {
    Handle copy = Handle::Copy("shared");
    EXPECT_EQ(copy.ShareCount(), 1);
    Handle second(copy);
    EXPECT_EQ(copy.ShareCount(), 2);
    EXPECT_EQ(second.GetText(), copy.GetText());
    second = second;  // self-assignment keeps the block alive
    EXPECT_EQ(copy.ShareCount(), 2);
    EXPECT_STREQ(second.GetText(), "shared");
    Handle third;
    third = copy;
    EXPECT_EQ(copy.ShareCount(), 3);
    // Taking a borrowed text lets go of the shared block, so its count falls from 3 to 2.
    third = Handle::Borrow("other");
    EXPECT_EQ(copy.ShareCount(), 2);
    EXPECT_FALSE(third.IsShared());
  }  // under ASan, a double free or a leak of the block fails here

  const char* text = "borrowed";
  Handle borrowed = Handle::Borrow(text);
  // Copying a borrowed handle copies just the pointer, so the text must outlive both handles.
  Handle copyOfBorrowed(borrowed);
  EXPECT_EQ(copyOfBorrowed.GetText(), text);
  EXPECT_FALSE(copyOfBorrowed.IsShared());
  std::string standard = "standard";
  EXPECT_EQ(Handle::Borrow(standard).GetText(), standard.c_str());

  EXPECT_STREQ(Handle::Copy(nullptr).GetText(), "");
  EXPECT_TRUE(Handle::Copy("borrowed") == borrowed);
  // Two default handles are not equal, so equality cannot serve as a test for emptiness.
  EXPECT_FALSE(Handle() == Handle());
  EXPECT_TRUE(Str::TextHandleEqual()(Handle::Copy("x"), Handle::Borrow("x")));

  Str::TextHandle<char> writable = Str::TextHandle<char>::Copy("abc");
  writable.GetText()[0] = 'X';
  EXPECT_STREQ(writable.GetText(), "Xbc");
}

TEST(String, TextHashFunctors) {
  using Handle = Str::TextHandle<const char>;
  // The expected values are those of 32-bit FNV-1a; a default handle hashes to that algorithm's
  // starting value.
  EXPECT_EQ(Str::TextHandleHash()(Handle::Borrow("a")), 0xe40c292cu);
  EXPECT_EQ(Str::ConditionHash()(Handle::Copy("foobar")), 0xbf9cf968u);
  EXPECT_EQ(Str::TextHandleHash()(Handle()), 0x811C9DC5u);
  // The string holds 11 characters with a zero after the sixth, yet it hashes like "foobar":
  // hashing stops at the first zero, so it agrees with the handle functors.
  EXPECT_EQ(Str::StringHash()(std::string("foobar\0tail", 11)), 0xbf9cf968u);
  EXPECT_EQ(Str::StringHash()(Quorvane::STL::String("a")), 0xe40c292cu);
}

TEST(String, CaseInsensitiveOrdering) {
  using Quorvane::STL::CaseInsensitiveLess;
  const char* same = "x";
  // Equal arguments must give false, the same pointer and two nulls included. std::map needs a
  // strict ordering and would misplace or lose keys without it.
  EXPECT_FALSE(CaseInsensitiveLess(same, same));
  EXPECT_FALSE(CaseInsensitiveLess(nullptr, nullptr));
  EXPECT_TRUE(CaseInsensitiveLess(nullptr, "a"));
  EXPECT_FALSE(CaseInsensitiveLess("a", nullptr));
  EXPECT_TRUE(CaseInsensitiveLess("apple", "BANANA"));
  EXPECT_FALSE(CaseInsensitiveLess("APPLE", "apple"));

  Quorvane::STL::Map<Quorvane::STL::String, int, Quorvane::STL::CaseInsensitive> names;
  names["Data\\Patch.VKR"] = 1;
  // This spelling is the same key as the one before, so it overwrites the value 1 and adds no
  // entry.
  names["data\\patch.vkr"] = 2;
  names["ALPHA"] = 3;
  EXPECT_EQ(names.size(), 2u);
  EXPECT_EQ(names.begin()->second, 3);
  std::map<std::string, int, Quorvane::STL::CaseInsensitive> standard{{"b", 1}, {"A", 2}};
  EXPECT_EQ(standard.begin()->first, "A");
}

TEST(String, CompareAddressesOrdersByAddressWord) {
  std::vector<sockaddr_in> addresses(4);
  const char* dotted[] = {"10.0.0.2", "192.168.1.1", "10.0.0.1", "9.255.255.255"};
  for (size_t i = 0; i < addresses.size(); ++i) {
    addresses[i] = {};
    addresses[i].sin_family = AF_INET;
    addresses[i].sin_port = htons(static_cast<uint16_t>(1000 - i));
    inet_pton(AF_INET, dotted[i], &addresses[i].sin_addr);
  }
  static_assert(sizeof(sockaddr_in) == 16);
  std::qsort(addresses.data(), addresses.size(), sizeof(sockaddr_in), Quorvane::Net::CompareAddresses);
  std::vector<std::string> order;
  for (const sockaddr_in& a : addresses) {
    char text[INET_ADDRSTRLEN];
    order.push_back(inet_ntop(AF_INET, &a.sin_addr, text, sizeof text));
  }
  EXPECT_EQ(order, (std::vector<std::string>{"9.255.255.255", "10.0.0.1", "10.0.0.2", "192.168.1.1"}));
  EXPECT_EQ(Quorvane::Net::CompareAddresses(&addresses[0], &addresses[0]), 0);
}
