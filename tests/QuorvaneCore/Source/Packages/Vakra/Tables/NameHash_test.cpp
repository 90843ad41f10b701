/*
 * Holds name hashes, name folding and file keys to fixed values and to the rules they must keep.
 * The pinned numbers catch a change that alters the format yet stays consistent within the code.
 * The other tests tie the functions to one another, with HashString as the reference for both
 * HashNamePair and FileKey.
 */
#include "NameHash.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>

#include "CryptTable.h"

namespace {

using namespace Quorvane::Vakra;

// Expected values computed outside this code base, by a separate SplitMix64 script over the seed.
TEST(CryptTable, PinnedValuesOfTheFormat) {
  EXPECT_EQ(kCryptTable[0], 0x48b1ebbau);
  EXPECT_EQ(kCryptTable[1], 0xd2f2c1fcu);
  EXPECT_EQ(kCryptTable[255], 0xce9d9c7fu);
  EXPECT_EQ(kCryptTable[256], 0xe3aafcf2u);
  EXPECT_EQ(kCryptTable[1279], 0x9e16c1d3u);
  EXPECT_EQ(kHashInitialFirstState, 0xcce1fcd4u);
  EXPECT_EQ(kInitialSecondState, 0x7d4e0aa5u);
  EXPECT_EQ(kKeyScheduleAddend, 0x1ca65556u);
  EXPECT_EQ(kHashTableKey, 0x969a35dcu);
  EXPECT_EQ(kBlockTableKey, 0xe52e15f3u);
}

TEST(CryptTable, EveryValueIsNonZeroAndDistinct) {
  std::set<uint32_t> values(kCryptTable.begin(), kCryptTable.end());
  for (uint32_t c : {kHashInitialFirstState, kInitialSecondState, kKeyScheduleAddend, kHashTableKey, kBlockTableKey}) {
    values.insert(c);
  }
  // A set drops duplicates, so this count is reached only if the table's values and the five
  // constants all differ from one another.
  EXPECT_EQ(values.size(), kCryptTableSize + kCryptConstantCount);
  EXPECT_EQ(values.count(0), 0u);
}

TEST(NameHash, PinnedHashesOfOneName) {
  // Computed by the same outside script, straight from the hash's definition.
  const char* name = "data\\sound\\click.wav";
  EXPECT_EQ(HashString(name, kHashTypeIndex), 0xba6ace1cu);
  EXPECT_EQ(HashString(name, kHashTypeNameA), 0x71891146u);
  EXPECT_EQ(HashString(name, kHashTypeNameB), 0xf569eb24u);
  EXPECT_EQ(HashString(name, kHashTypeFileKey), 0xdfd28448u);
  EXPECT_EQ(HashString(name, kHashTypeCipher), 0x0225f546u);
  // Hash B fills the high 32 bits and hash A the low ones: 0xf569eb24 and 0x71891146 above join to
  // 0xf569eb2471891146.
  EXPECT_EQ(HashNamePair(name), 0xf569eb2471891146ull);
}

TEST(NameHash, FoldingIgnoresAsciiCaseAndSeparatorOnly) {
  for (uint32_t type = 0; type < kHashTypeCount; ++type) {
    EXPECT_EQ(HashString("data\\sound\\click.wav", type), HashString("DATA/SOUND/CLICK.WAV", type)) << type;
    EXPECT_EQ(HashString("Data/Sound\\Click.Wav", type), HashString("data\\sound\\click.wav", type)) << type;
    // Bytes above 0x7F are hashed as they are: no folding of other alphabets.
    EXPECT_NE(HashString("caf\xe9", type), HashString("CAF\xc9", type)) << type;
    EXPECT_NE(HashString("a.b", type), HashString("a:b", type)) << type;
  }
  EXPECT_EQ(kNameFoldingTable['a'], 'A');
  EXPECT_EQ(kNameFoldingTable['z'], 'Z');
  EXPECT_EQ(kNameFoldingTable['/'], '\\');
  EXPECT_EQ(kNameFoldingTable[0xE9], 0xE9);
  // '@' and '[' are the ASCII neighbours of 'A' and 'Z' and must stay as they are.
  EXPECT_EQ(kNameFoldingTable['@'], '@');
  EXPECT_EQ(kNameFoldingTable['['], '[');
}

TEST(NameHash, EmptyNameGivesTheInitialState) {
  for (uint32_t type = 0; type < kHashTypeCount; ++type) {
    // With no character to mix in, the type makes no difference and the starting state is
    // returned; a null name counts as empty.
    EXPECT_EQ(HashString("", type), kHashInitialFirstState);
    EXPECT_EQ(HashString(nullptr, type), kHashInitialFirstState);
  }
  EXPECT_EQ(HashNamePair(""), (uint64_t{kHashInitialFirstState} << 32) | kHashInitialFirstState);
}

TEST(NameHash, PairIsHashesAAndBOfTheFoldedName) {
  for (const char* name : {"a", "Models\\Knight\\Rider.mdl", "maps\\keep.txt", "x/y/z", "\xff\xfe"}) {
    const uint64_t pair = HashNamePair(name);
    EXPECT_EQ(static_cast<uint32_t>(pair), HashString(name, kHashTypeNameA)) << name;
    EXPECT_EQ(static_cast<uint32_t>(pair >> 32), HashString(name, kHashTypeNameB)) << name;
  }
}

TEST(NameHash, ReservedEntryNamesHaveDistinctPairs) {
  std::set<uint64_t> pairs;
  for (const char* name : {"(names)", "(fileinfo)", "(sign)", "(patchinfo)"}) pairs.insert(HashNamePair(name));
  EXPECT_EQ(pairs.size(), 4u);
}

TEST(FileKey, UsesTheLastNameComponentAndTheAdjustmentFlag) {
  const uint32_t plain = HashString("File.txt", kHashTypeFileKey);
  // The arguments after the flags are position, file size and archive base. Flags 0x10000 lack the
  // 0x20000 bit, so those three have no effect and the key is the hash of File.txt alone.
  EXPECT_EQ(FileKey("Data\\Sub\\File.txt", 0x10000, 0x1234, 99, 0x200), plain);
  EXPECT_EQ(FileKey("Data/Sub/File.txt", 0x10000, 0x1234, 99, 0x200), plain);
  EXPECT_EQ(FileKey("File.txt", 0x10000, 0x9999, 1, 0), plain);
  // Nothing follows the last separator, so the name hashed is empty.
  EXPECT_EQ(FileKey("Dir\\", 0x10000, 0, 0, 0), kHashInitialFirstState);
  EXPECT_EQ(FileKey(nullptr, 0x10000, 0, 0, 0), kHashInitialFirstState);

  // Adjusted keys depend on the position relative to the archive base and on the file size.
  const uint32_t adjusted = FileKey("Data\\Sub\\File.txt", 0x30000, 0x10000 + 0x400, 5000, 0x10000);
  // Position 0x10400 less base 0x10000 gives 0x400, which is added to the plain key before the XOR
  // with the size. The next check moves position and base together and gets the same key.
  EXPECT_EQ(adjusted, (plain + 0x400u) ^ 5000u);
  EXPECT_EQ(FileKey("File.txt", 0x20000, 0x50000 + 0x400, 5000, 0x50000), adjusted);
  EXPECT_NE(FileKey("File.txt", 0x20000, 0x400, 5001, 0), adjusted);
  FileEntry row{};
  row.dataPosition = 0x10000 + 0x400;
  row.fileSize = 5000;
  // 0x80030200 contains the 0x20000 bit and 0x80010200 below does not; that bit alone switches
  // this overload between the adjusted and the plain key.
  row.flags = 0x80030200;
  EXPECT_EQ(FileKey("Data\\Sub\\File.txt", row, 0x10000), adjusted);
  row.flags = 0x80010200;
  EXPECT_EQ(FileKey("Data\\Sub\\File.txt", row, 0x10000), plain);
  // Only the low 32 bits of the relative position and of the size count.
  EXPECT_EQ(FileKey("File.txt", 0x20000, 0x100000400ull, 0x100001388ull, 0), adjusted);
}

}  // namespace
