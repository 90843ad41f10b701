// The listfile parser and the attributes entry's layout, on texts and byte blocks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Quorvane/Sys/ByteOrder.h"
#include "Attributes.h"
#include "Listfile.h"

using namespace Quorvane::Vakra;

namespace {

// Takes the text by value, so the buffer the parser points into lives until the loop ends. The
// star separates a name the parser appended from the same name standing in the text.
std::vector<std::string> Names(std::string text) {
  ListfileParser parser(text.data(), text.size());
  std::vector<std::string> names;
  while (parser.Next()) names.push_back(std::string(parser.Name()) + (parser.IsAppendedName() ? "*" : ""));
  return names;
}

TEST(ListfileParser, LineEndsAndTheAppendedNames) {
  struct Case {
    std::string text;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"a\r\nb\nc", {"a", "b", "(names)*", "(fileinfo)*"}},  // c has no line end
      {"", {"(names)*", "(fileinfo)*"}},
      {"x\n\ny\n", {"x", "y", "(names)*", "(fileinfo)*"}},   // LF LF ends one name
      {"p\r\rq\r\n", {"p", "", "q", "(names)*", "(fileinfo)*"}},  // CR CR gives an empty one
  };
  for (const Case& c : cases) EXPECT_EQ(Names(c.text), c.names) << c.text;
}

// Lays out an entry by hand: the value 100 at byte 0, the flags at byte 4, both little endian,
// then bodySize zero bytes.
std::string AttributesOf(uint32_t flags, size_t bodySize) {
  std::string bytes(8 + bodySize, '\0');
  Quorvane::Bytes::StoreLE32(bytes.data(), 100);
  Quorvane::Bytes::StoreLE32(bytes.data() + 4, flags);
  return bytes;
}

// The body must match the flags and the block count exactly: flag 0x1 with 9 blocks needs 9 * 4 =
// 36 bytes, so 35 and 37 are refused. All four known flags need 36 + 72 + 144 bytes and one bitmap
// byte. An unknown flag lifts the exact match, but not the limit of 512 bytes a file: 1025 bytes
// for 2 blocks is too much.
TEST(Attributes, SizesMustFitTheBlocksTheFlagsName) {
  struct Case {
    const char* name;
    uint32_t flags;
    size_t body;
    uint32_t blocks;
    bool accepted;
  };
  const Case cases[] = {
      {"header only", 0, 0, 5, true},
      {"all four for 9 blocks", 0xF, 36 + 72 + 144 + 1, 9, true},
      {"patch block of 4 bytes per file", 0x8, 36, 9, true},
      {"one byte short", 0x1, 35, 9, false},
      {"one byte long", 0x1, 37, 9, false},
      {"unknown flag allows a longer entry", 0x11, 40, 9, true},
      {"more than 512 bytes a file", 0x10, 512 * 2 + 1, 2, false},
  };
  for (const Case& c : cases) {
    const std::string bytes = AttributesOf(c.flags, c.body);
    AttributesView view;
    EXPECT_EQ(ParseAttributes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), c.blocks, view), c.accepted)
        << c.name;
  }
}

TEST(Attributes, BuiltEntryHasOnlyTheBlocksInUseAndReadsBack) {
  Quorvane::STL::Vector<FileEntry> rows(8, FileEntry{});
  // The vector is local to the lambda, so nothing from the refused attempt reaches the second
  // build.
  EXPECT_FALSE([&] {
    Quorvane::STL::Vector<uint8_t> out;
    return BuildAttributes(rows, out);
  }()) << "no attributes at all: no entry";
  rows[2].crc32 = 0x11223344;
  rows[7].patchMark = 1;
  Quorvane::STL::Vector<uint8_t> out;
  ASSERT_TRUE(BuildAttributes(rows, out));
  // 9 elements of CRC32 (the entry's own last) and a bitmap of one byte for the 8 rows.
  EXPECT_EQ(out.size(), 8u + 4 * 9 + 1);
  AttributesView view;
  ASSERT_TRUE(ParseAttributes(out.data(), out.size(), 9, view));
  // 0x1 stands for the CRC32 block and 0x8 for the patch bitmap; no other block was in use.
  EXPECT_EQ(view.flags, 0x9u);
  // Row 2 starts 2 * 4 = 8 bytes into the block.
  EXPECT_EQ(Quorvane::Bytes::LoadLE32(view.crc32s + 8), 0x11223344u);
  EXPECT_EQ(view.fileTimes, nullptr);
  // Bits run from the highest down, so row 7 is the lowest bit of the first byte.
  EXPECT_EQ(view.patchBits[0], 0x01);
}

}  // namespace
