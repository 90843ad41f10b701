// Entry handlers: sectored entries written and read back through memory and file containers for
// every compression method and cipher flag, the stored layout against zlib itself, damaged tables
// and sectors, in-place rewrites, growth, short finishes, and entries placed from several threads.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Quorvane/Sys/ByteOrder.h"
#include "Archive.h"
#include "ArchiveSpace.h"
#include "Quorvane/Sys/Hash.h"
#include "Quorvane/Vakra/EntryFlags.h"
#include "Md5Block.h"
#include "IOStream.h"
#include "NameHash.h"
#include "Quorvane/Vakra/StreamOpenFlags.h"
#include "Quorvane/Vakra/StreamOpeners.h"
#include "TableCipher.h"
#include "VkrErrorHandler.h"
#include "ZComp.h"
#include "Quorvane/Vakra/ZFileStream.h"
#include "support/DclImplode.h"
#include "support/EntryArchive.h"
#include "support/RandomData.h"
#include "support/TempDir.h"

using namespace Quorvane::Vakra;
using System_Vakra::FileHandle;
using System_Vakra::IOStream;
using QuorvaneTest::EntryArchive;
using QuorvaneTest::RandomBytes;
using QuorvaneTest::TempDir;
namespace OpenFlag = System_Vakra::OpenFlag;

namespace {

// The tests write entries through an EntryArchive and judge them from two sides: the row and raw
// container bytes the handlers left behind, and the content that comes back through the entry's
// stream. The index handed back by Create or Write ties the two together. Damage tests patch
// container bytes or the row, expect the string "<failed>" from the read, and put the good bytes
// back before the next check relies on them. The last tests turn to placement: where an entry
// lands, who may finish it, and where the archive's data ends afterwards.
constexpr uint32_t kCompressed = kEntryCompressed;
constexpr uint32_t kImplodedFlag = kEntryImploded;

// Text that compresses, runs of zeros that sparse coding likes, and random stretches that stay
// as they are, so every method wins somewhere and stored sectors appear too.
std::string MixedContent(size_t size, unsigned seed) {
  // Everything below draws from this one seeded generator, so a failing size and seed can be run
  // again. Two draws inside one argument list may be evaluated in either order, so another
  // compiler can give other bytes; tests should compare with the returned string, not with fixed
  // bytes.
  std::mt19937 random(seed);
  std::string out;
  out.reserve(size);
  static const char* kWords[] = {"sector ", "archive ", "table ", "offset ", "cipher ", "entry\r\n"};
  while (out.size() < size) {
    switch (random() % 4) {
      case 0:
        // The words are 6 to 8 bytes long, so 300 of them add between 1800 and 2400 bytes.
        for (int i = 0; i < 300; ++i) out += kWords[random() % 6];
        break;
      case 1: out.append(1500 + random() % 3000, '\0'); break;
      case 2: out += RandomBytes(700 + random() % 2500, random()); break;
      default: out.append(200 + random() % 900, static_cast<char>('A' + random() % 26)); break;
    }
  }
  // The last piece usually overshoots and is cut here. A size of 0 skips the loop and gives an
  // empty string, and a size below 200 is filled by one piece alone.
  out.resize(size);
  return out;
}

// One row of the method matrix: a label for the trace and the list that is assigned to the
// archive's compressionTypes.
struct MethodCase {
  const char* name;
  std::vector<CompressionPair> types;
};

// Combined methods are one type byte with both bits set: 0x22 is 0x20 with 0x02, and 0x30 is 0x20
// with 0x10. The last case instead lists three separate types, so its sectors may carry any of the
// three bytes.
const std::vector<MethodCase>& Methods() {
  static const std::vector<MethodCase> kMethods = {
      {"zlib", {{0x02, 0}}},         {"bzip2", {{0x10, 0}}},        {"lzma", {{0x12, 0}}},
      {"sparse", {{0x20, 0}}},       {"sparse+zlib", {{0x22, 0}}},  {"sparse+bzip2", {{0x30, 0}}},
      {"best of three", {{0x02, 0}, {0x10, 0}, {0x12, 0}}},
  };
  return kMethods;
}

// The index counts words, not bytes: index 1 reads bytes 4 to 7. Nothing checks the range, so the
// caller must hold at least 4 * index + 4 bytes.
uint32_t Word(const std::string& bytes, size_t index) { return Quorvane::Bytes::LoadLE32(bytes.data() + 4 * index); }

// The inverse of Word, used to write a changed offset table back into the container.
std::string Words(const std::vector<uint32_t>& words) {
  std::string out(words.size() * 4, '\0');
  for (size_t i = 0; i < words.size(); ++i) Quorvane::Bytes::StoreLE32(out.data() + 4 * i, words[i]);
  return out;
}

// A short read counts as success: the string is cut to the bytes delivered, so "" means nothing
// was there to read, while "<failed>" means the stream refused the read.
std::string ReadRange(FileHandle* handle, uint64_t offset, uint32_t count) {
  std::string out(count, '\0');
  uint32_t read = 0;
  if (!IOStream::ReadAt(handle, out.data(), offset, count, &read)) return "<failed>";
  out.resize(read);
  return out;
}

// An error handler whose answers a test chooses; it is built in the stream's error handler area
// in place of the one the opener made, so the stream destroys it as its own.
class AnsweringErrorHandler : public VkrErrorHandler {
 public:
  // The two answers are independent: the first is for a checksum block that cannot be loaded, the
  // second for a single sector that fails its check. A test can therefore accept one kind of
  // damage and still see the other refused.
  AnsweringErrorHandler(bool acceptChecksums, bool acceptSectors)
      : acceptChecksums_(acceptChecksums), acceptSectors_(acceptSectors) {}
  bool OnBadSectorChecksums(System_Vakra::IOStream*) override { return acceptChecksums_; }
  bool OnBadSector(uint32_t) override { return acceptSectors_; }

 private:
  bool acceptChecksums_;
  bool acceptSectors_;
};

void InstallErrorHandler(FileHandle* handle, bool acceptChecksums, bool acceptSectors) {
  IOStream* stream = handle->Stream();
  void* area = System_Vakra::EntryStreamArea(stream, System_Vakra::EntryArea::ErrorHandler);
  // The old handler must be destroyed before the new one is built, because both occupy the same
  // storage. Placement new does not check the size, so the area has to hold this class with its
  // two flags.
  std::destroy_at(stream->errorHandler);
  stream->errorHandler = new (area) AnsweringErrorHandler(acceptChecksums, acceptSectors);
}

}  // namespace

// ---- round trips

TEST(SectorHandlers, RoundTripsEverySizeMethodAndCipher) {
  // Two sector sizes, seven methods and three cipher settings make 42 archives, each taking six
  // entries. Key adjustment is tried only together with enciphering.
  for (const uint32_t sector : {4096u, 16384u}) {
    for (const MethodCase& method : Methods()) {
      for (const uint32_t cipher : {0u, kEntryEnciphered, kEntryEnciphered | kEntryKeyAdjusted}) {
        EntryArchive archive(EntryArchive::Container::Memory, sector);
        ASSERT_TRUE(archive.Valid());
        // The list has to be in place before the first write, since the sectors are compressed
        // with the types it names.
        archive.Get()->compressionTypes.assign(method.types.begin(), method.types.end());
        unsigned seed = 1;
        // The sizes sit around the sector boundary. With 4096 they are 0, 1, 4095, 4096, 4097 and
        // 12293: 4097 is the first that splits into sectors, and 12293 leaves a last sector of 5
        // bytes.
        for (const uint64_t size : {uint64_t{0}, uint64_t{1}, uint64_t{sector - 1}, uint64_t{sector},
                                    uint64_t{sector + 1}, uint64_t{3 * sector + 5}}) {
          SCOPED_TRACE(testing::Message() << "sector " << sector << ", " << method.name << ", cipher 0x" << std::hex
                                          << cipher << std::dec << ", size " << size);
          const std::string content = MixedContent(size, ++seed);
          const std::string name = "Data\\Sub\\file" + std::to_string(size) + ".bin";
          int32_t index = -1;
          ASSERT_TRUE(archive.Write(name, content, kCompressed | cipher, &index, 1000));
          const FileEntry row = archive.Row(index);
          EXPECT_NE(row.flags & kEntryExists, 0u);
          EXPECT_EQ(row.fileSize, size);
          // An empty entry exists as a row but takes no place in the container, so its position
          // stays 0.
          if (size == 0) {
            EXPECT_EQ(row.dataPosition, 0);
            EXPECT_EQ(row.storedSize, 0u);
          }
          // Content of exactly one sector still counts as a single unit. Such an entry has neither
          // an offset table nor a checksum block, so its stored form can never be longer than the
          // content.
          if (size <= sector) {
            EXPECT_NE(row.flags & kEntrySingleUnit, 0u);
            EXPECT_EQ(row.flags & kEntrySectorChecksums, 0u);
            EXPECT_LE(row.storedSize, size);
          } else {
            EXPECT_EQ(row.flags & kEntrySingleUnit, 0u);
            EXPECT_NE(row.flags & kEntrySectorChecksums, 0u);
            // Only without a cipher can the table and the type bytes be read straight from the
            // container.
            if (cipher == 0) {
              // The compressed sectors carry the type bytes of the archive's list.
              const std::string stored = archive.ContainerBytes(static_cast<uint64_t>(row.dataPosition),
                                                                static_cast<uint32_t>(row.storedSize));
              int compressed = 0;
              // The first offset is also the table's length, because sector 0 starts right behind
              // it. For 12293 bytes it is 24, or six words; 24 / 4 - 1 is 5, so i runs from 0 to 3
              // and covers the four sectors without touching the checksum block.
              for (uint32_t i = 0; i + 1 < Word(stored, 0) / 4 - 1; ++i) {
                const uint32_t start = Word(stored, i);
                // A stored length equal to the plain length marks a sector kept as it is, which
                // has no type byte to look at. The min handles the last sector: 12293 - 3 * 4096
                // leaves 5 bytes to compare with.
                if (Word(stored, i + 1) - start == std::min<uint64_t>(sector, size - i * sector)) continue;
                ++compressed;
                const auto type = static_cast<uint8_t>(stored[start]);
                // The whole byte must match a listed type, so a sector under the 0x22 list may not
                // be marked with just one of its two bits.
                EXPECT_TRUE(std::any_of(method.types.begin(), method.types.end(),
                                        [type](const CompressionPair& p) { return p.type == type; }))
                    << "sector " << i << " type " << int{type};
              }
              // Sparse coding needs runs of zeros, which short contents may lack.
              if (method.types[0].type < 0x20) {
                EXPECT_GT(compressed, 0);
              }
            }
          }
          EXPECT_EQ(archive.Read(name, index), content);
          EXPECT_EQ(archive.Read(name, index, 777), content);  // heads and tails through the sector buffer
        }
      }
    }
  }
}

TEST(SectorHandlers, SeveralMegabytesThroughFileAndMemoryContainers) {
  TempDir dir;
  // The total is 5255225 bytes, which divides evenly by neither sector size: the last sector holds
  // 57 bytes with 4096 and 12345 bytes with 16384.
  const std::string content = MixedContent(5u << 20, 99) + RandomBytes(12345, 7);
  for (const auto container : {EntryArchive::Container::File, EntryArchive::Container::Memory}) {
    for (const uint32_t sector : {4096u, 16384u}) {
      for (const uint32_t cipher : {0u, kEntryEnciphered | kEntryKeyAdjusted}) {
        SCOPED_TRACE(testing::Message() << "sector " << sector << ", cipher " << cipher << ", container "
                                        << (container == EntryArchive::Container::File ? "file" : "memory"));
        // The path depends on the sector size alone, so both cipher rounds use the same name, one
        // after the other; each archive is destroyed at the end of its round.
        EntryArchive archive(container, sector, dir / ("big" + std::to_string(sector) + ".vkr"));
        ASSERT_TRUE(archive.Valid());
        int32_t index = -1;
        ASSERT_TRUE(archive.Write("big.bin", content, kCompressed | cipher, &index, 65536 + 3));
        EXPECT_LT(archive.Row(index).storedSize, content.size());
        EXPECT_EQ(archive.Read("big.bin", index), content);

        // Reads of any length at any offset, each against the content.
        FileHandle* handle = archive.Open("big.bin", index);
        ASSERT_NE(handle, nullptr);
        std::mt19937 random(sector + cipher);
        // Counts run from 0 to one byte short of three sectors, so reads begin and end inside
        // sectors and can span several. A range may pass the end of the entry; the read and substr
        // both stop there, so the two sides still agree.
        for (int i = 0; i < 60; ++i) {
          const uint64_t offset = random() % content.size();
          const uint32_t count = random() % (3 * sector);
          ASSERT_EQ(ReadRange(handle, offset, count), content.substr(offset, count)) << offset << "+" << count;
        }
        // A read that starts exactly at the end succeeds with no bytes; it is not a failure.
        EXPECT_EQ(ReadRange(handle, content.size(), 10), "");
        ZFileCloseFile(handle);
      }
    }
  }
}

// The stored form checked with zlib directly: the offset table, one type byte and a zlib stream
// per compressed sector, stored sectors as they are with their Adler-32 in the checksum block.
TEST(SectorHandlers, StoredLayoutMatchesTheFormat) {
  TempDir dir;
  EntryArchive archive(EntryArchive::Container::File, 4096, dir / "layout.vkr");
  const uint32_t l = 4096;
  // MixedContent(0, 1) is empty, so this is 12988 equal letters: three full sectors and one of 700
  // bytes, all of which compress. The noise has the same length and stays as it is, so the two
  // entries cover both stored forms.
  const std::string text = MixedContent(0, 1) + std::string(3 * l + 700, 'x');
  const std::string noise = RandomBytes(3 * l + 700, 5);
  int32_t textIndex = -1;
  int32_t noiseIndex = -1;
  // No compression list is set in this test, so the type byte 0x02 expected below rests on the
  // list EntryArchive starts with.
  ASSERT_TRUE(archive.Write("text", text, kCompressed, &textIndex));
  ASSERT_TRUE(archive.Write("noise", noise, kCompressed, &noiseIndex));

  for (const auto& [index, content] : {std::pair{textIndex, text}, std::pair{noiseIndex, noise}}) {
    const FileEntry row = archive.Row(index);
    const std::string stored = archive.ContainerBytes(static_cast<uint64_t>(row.dataPosition),
                                                      static_cast<uint32_t>(row.storedSize));
    ASSERT_EQ(stored.size(), row.storedSize);
    const uint32_t sectors = 4;
    // Four sector starts, the start of the checksum block and the final end make six words, so
    // sector 0 begins at byte 24. Offsets count from the start of the entry, which is why the last
    // word equals the stored size.
    ASSERT_EQ(Word(stored, 0), (sectors + 2) * 4);
    EXPECT_EQ(Word(stored, sectors + 1), row.storedSize);
    std::vector<uint32_t> sums;
    for (uint32_t i = 0; i < sectors; ++i) {
      const uint32_t start = Word(stored, i);
      const uint32_t length = Word(stored, i + 1) - start;
      const std::string plain = content.substr(i * l, l);
      const std::string bytes = stored.substr(start, length);
      // Nothing but this length comparison tells the two forms apart. A compressed sector must
      // therefore be shorter than its plain bytes with the type byte already counted.
      if (length == plain.size()) {
        EXPECT_EQ(bytes, plain) << "sector " << i;
      } else {
        ASSERT_EQ(static_cast<uint8_t>(bytes[0]), 0x02) << "sector " << i;
        std::string out(plain.size(), '\0');
        // uncompress takes the room available through this variable and returns the produced
        // length in it. The input starts one byte in and is one byte shorter, because the type
        // byte is not part of the zlib stream.
        uLongf produced = out.size();
        ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(out.data()), &produced,
                             reinterpret_cast<const Bytef*>(bytes.data() + 1), length - 1),
                  Z_OK);
        EXPECT_EQ(out, plain) << "sector " << i;
      }
      // The sum starts from 0, not from zlib's usual 1, and covers the bytes as stored rather than
      // the plain ones. A stored sector of zeros would therefore sum to 0, which the block is
      // expected to hold as 0xFFFFFFFF.
      const uint32_t sum = static_cast<uint32_t>(adler32(0, reinterpret_cast<const Bytef*>(bytes.data()), length));
      sums.push_back(sum == 0 ? 0xFFFFFFFF : sum);
    }
    const uint32_t blockStart = Word(stored, sectors);
    const uint32_t blockLength = Word(stored, sectors + 1) - blockStart;
    if (index == textIndex) {
      EXPECT_EQ(blockLength, 0u);  // zlib checks its own sectors
    } else {
      // The block is itself compressed in the container and must unpack to one word per sector, 16
      // bytes here.
      std::string block(sectors * 4, '\0');
      size_t produced = block.size();
      ASSERT_TRUE(System_ZComp::Decompress(block.data(), &produced, stored.data() + blockStart, blockLength));
      for (uint32_t i = 0; i < sectors; ++i) EXPECT_EQ(Word(block, i), sums[i]) << "sector " << i;
    }
  }
}

TEST(SectorHandlers, EncipheredTablesAndSectorsUseTheFileKey) {
  EntryArchive archive(EntryArchive::Container::Memory, 4096);
  const std::string content = RandomBytes(3 * 4096 + 9, 11);
  int32_t index = -1;
  ASSERT_TRUE(archive.Write("Dir\\Key.bin", content, kCompressed | kEntryEnciphered | kEntryKeyAdjusted, &index));
  const FileEntry row = archive.Row(index);
  // Only the last part of the path enters the key, together with flags, position and size. The
  // final read of this test confirms it: another directory and other letter case still open the
  // entry.
  const uint32_t key = FileKey("Key.bin", row.flags, static_cast<uint64_t>(row.dataPosition), row.fileSize, 0);
  std::string table = archive.ContainerBytes(static_cast<uint64_t>(row.dataPosition), 24);
  // The table uses the key minus one and sector i the key plus i, so no two parts share a key. The
  // arithmetic is on unsigned 32-bit values, so it wraps around zero without harm.
  DecipherWords(table.data(), table.size(), key - 1);
  EXPECT_EQ(Word(table, 0), 24u);
  // The content is noise, so sector 1 is stored at its full 4096 bytes and can be read without
  // asking the table where it ends.
  std::string sector = archive.ContainerBytes(static_cast<uint64_t>(row.dataPosition) + Word(table, 1), 4096);
  DecipherWords(sector.data(), sector.size(), key + 1);
  EXPECT_EQ(sector, content.substr(4096, 4096));
  // Another name gives another key: the table no longer deciphers to a valid one.
  EXPECT_EQ(archive.Read("Dir\\Other.bin", index), "<failed>");
  EXPECT_EQ(archive.Read("Other\\KEY.BIN", index), content);
}

// ---- damaged stored forms

TEST(SectorHandlers, DamagedOffsetTablesFailCleanlyAndTheNextReadTriesAgain) {
  EntryArchive archive(EntryArchive::Container::Memory, 4096);
  const std::string content = RandomBytes(4 * 4096, 3);  // stored sectors, with checksums
  int32_t index = -1;
  ASSERT_TRUE(archive.Write("victim", content, kCompressed, &index));
  const FileEntry row = archive.Row(index);
  const auto base = static_cast<uint64_t>(row.dataPosition);
  // Four full stored sectors behind a 24-byte table give the offsets 24, 4120, 8216, 12312 and
  // 16408, and then the end of the checksum block. The cases below change one of these six words
  // each.
  const std::string table = archive.ContainerBytes(base, 6 * 4);
  std::vector<uint32_t> good;
  for (size_t i = 0; i < 6; ++i) good.push_back(Word(table, i));

  struct Case {
    const char* what;
    std::vector<uint32_t> table;
  };
  std::vector<Case> cases;
  // It copies the good table on each call, so damage from one case never carries over into
  // another.
  auto with = [&good](size_t i, uint32_t value) {
    std::vector<uint32_t> t = good;
    t[i] = value;
    return t;
  };
  cases.push_back({"two equal neighbours", with(2, good[1])});
  // Word 3 becomes 4121 while word 2 is still 8216, so sector 2 would end before it starts.
  cases.push_back({"offsets that go down", with(3, good[1] + 1)});
  cases.push_back({"an offset beyond the stored size", with(4, static_cast<uint32_t>(row.storedSize) + 1)});
  // Word 0 becomes 23: sector 0 would then be 4097 bytes long, one more than a sector may hold,
  // and would start inside the table.
  cases.push_back({"a sector stored longer than it is", with(0, good[0] - 1)});
  cases.push_back({"the table inside itself", with(0, 4)});
  // Four sums take 16 bytes, and this block claims 17.
  cases.push_back({"a checksum block longer than the sums", with(5, good[4] + 4 * 4 + 1)});
  cases.push_back({"a checksum block past the stored size", with(5, static_cast<uint32_t>(row.storedSize) + 8)});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The handle is opened while the table is still good, so the failures below show that the
    // table is loaded by the first read and not by Open.
    FileHandle* handle = archive.Open("victim", index);
    ASSERT_NE(handle, nullptr);
    archive.PutContainerBytes(base, Words(c.table));
    EXPECT_EQ(ReadRange(handle, 0, 100), "<failed>");
    // Offset 5000 lies in sector 1, which several of the cases leave intact. It must fail all the
    // same, because a table with one bad word is refused as a whole.
    EXPECT_EQ(ReadRange(handle, 5000, 10), "<failed>");
    archive.PutContainerBytes(base, Words(good));
    // The same handle must now succeed, so a failed load may not leave a half-filled table or a
    // remembered error in the stream.
    EXPECT_EQ(ReadRange(handle, 5000, 10), content.substr(5000, 10));
    ZFileCloseFile(handle);
  }

  // Sizes in the row that the stored bytes cannot back: refused before anything is sized from them.
  struct RowCase {
    const char* what;
    uint64_t storedSize;
    uint64_t fileSize;
  };
  // The first row leaves 12 stored bytes for a table of 24. The second needs 2^24 sectors and a
  // table of about 64 MiB, which its claimed stored size would allow but the container cannot
  // supply. The third needs 2^28 sectors, whose 1 GiB table exceeds the stored size.
  const RowCase rows[] = {
      {"a table larger than the stored size", 12, row.fileSize},
      {"a large table for stored bytes beyond the container", 1ull << 40, 1ull << 36},
      {"a file of 2^40 bytes", row.storedSize, 1ull << 40},
  };
  for (const RowCase& c : rows) {
    SCOPED_TRACE(c.what);
    FileEntry bad = row;
    bad.storedSize = c.storedSize;
    bad.fileSize = c.fileSize;
    archive.SetRow(index, bad);
    FileHandle* handle = archive.Open("victim", index);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(ReadRange(handle, 0, 100), "<failed>");
    ZFileCloseFile(handle);
  }
  archive.SetRow(index, row);
  EXPECT_EQ(archive.Read("victim", index), content);
}

TEST(SectorHandlers, DamagedSectorsAndChecksumsAreRefusedUnlessTheErrorHandlerAccepts) {
  EntryArchive archive(EntryArchive::Container::Memory, 4096);
  const std::string noise = RandomBytes(4 * 4096, 8);
  const std::string text = std::string(4 * 4096, 'q');
  int32_t noiseIndex = -1;
  int32_t textIndex = -1;
  ASSERT_TRUE(archive.Write("noise", noise, kCompressed, &noiseIndex));
  ASSERT_TRUE(archive.Write("text", text, kCompressed, &textIndex));
  const auto noiseBase = static_cast<uint64_t>(archive.Row(noiseIndex).dataPosition);
  const auto textBase = static_cast<uint64_t>(archive.Row(textIndex).dataPosition);
  const std::string noiseTable = archive.ContainerBytes(noiseBase, 24);
  const std::string textTable = archive.ContainerBytes(textBase, 24);

  // Changing the same bit twice gives the old byte back, so a second call with the same position
  // undoes the damage.
  auto flip = [&archive](uint64_t at) {
    std::string byte = archive.ContainerBytes(at, 1);
    byte[0] = static_cast<char>(byte[0] ^ 0x40);
    archive.PutContainerBytes(at, byte);
  };

  // A stored sector whose Adler-32 no longer matches.
  const uint64_t noiseSector1 = noiseBase + Word(noiseTable, 1) + 100;
  flip(noiseSector1);
  EXPECT_EQ(archive.Read("noise", noiseIndex), "<failed>");
  FileHandle* accepting = archive.Open("noise", noiseIndex);
  // Accepting the sector lets its bytes through as they are: the read succeeds and shows the
  // changed byte instead of blanking or dropping the sector.
  InstallErrorHandler(accepting, false, true);
  std::string damaged = noise;
  damaged[4096 + 100] = static_cast<char>(damaged[4096 + 100] ^ 0x40);
  EXPECT_EQ(ReadRange(accepting, 0, static_cast<uint32_t>(noise.size())), damaged);
  ZFileCloseFile(accepting);
  flip(noiseSector1);

  // A zlib sector that no longer inflates.
  flip(textBase + Word(textTable, 2) + 5);
  EXPECT_EQ(archive.Read("text", textIndex), "<failed>");
  flip(textBase + Word(textTable, 2) + 5);
  EXPECT_EQ(archive.Read("text", textIndex), text);

  // Sums that no longer match their sectors.
  const uint64_t block = noiseBase + Word(noiseTable, 4);
  const std::string blockBytes = archive.ContainerBytes(block, Word(noiseTable, 5) - Word(noiseTable, 4));
  // The block keeps its length, so the offset table remains valid and only the sums are wrong.
  archive.PutContainerBytes(block, std::string(blockBytes.size(), '\x7F'));
  EXPECT_EQ(archive.Read("noise", noiseIndex), "<failed>");
  archive.PutContainerBytes(block, blockBytes);

  // A checksum block that cannot be loaded: refused, or read unverified when accepted.
  std::vector<uint32_t> longBlock;
  for (size_t i = 0; i < 6; ++i) longBlock.push_back(Word(noiseTable, i));
  longBlock[5] = longBlock[4] + 4 * 4 + 1;
  archive.PutContainerBytes(noiseBase, Words(longBlock));
  EXPECT_EQ(archive.Read("noise", noiseIndex), "<failed>");
  accepting = archive.Open("noise", noiseIndex);
  // Only the unloadable block is accepted here; a bad sector would still be refused. The read
  // succeeds because, without sums, the stored sectors are not checked and so none is reported as
  // bad.
  InstallErrorHandler(accepting, true, false);
  EXPECT_EQ(ReadRange(accepting, 0, static_cast<uint32_t>(noise.size())), noise);
  ZFileCloseFile(accepting);
  archive.PutContainerBytes(noiseBase, noiseTable);
  EXPECT_EQ(archive.Read("noise", noiseIndex), noise);
}

// Raw LZMA sectors check nothing themselves: they carry an Adler-32 like stored sectors, so no
// flipped byte reads back as other bytes with success. Entries written without the sums still
// read.
TEST(SectorHandlers, LzmaSectorsCarryChecksums) {
  EntryArchive archive(EntryArchive::Container::Memory, 4096);
  // With LZMA as the only listed type, a sector is either an LZMA stream or stored as it is.
  archive.Get()->compressionTypes.assign({CompressionPair{0x12, 0}});
  const uint32_t sectors = 3;
  const std::string content = MixedContent(sectors * 4096, 21);
  int32_t index = -1;
  ASSERT_TRUE(archive.Write("lzma", content, kCompressed, &index));
  const auto base = static_cast<uint64_t>(archive.Row(index).dataPosition);
  const std::string table = archive.ContainerBytes(base, (sectors + 2) * 4);
  ASSERT_EQ(Word(table, 0), (sectors + 2) * 4);
  int lzmaSectors = 0;
  for (uint32_t i = 0; i < sectors; ++i) {
    const std::string type = archive.ContainerBytes(base + Word(table, i), 1);
    if (Word(table, i + 1) - Word(table, i) < 4096 && static_cast<uint8_t>(type[0]) == 0x12) ++lzmaSectors;
  }
  // Without at least one LZMA sector the loop below would flip bytes in stored sectors only and
  // prove nothing about LZMA.
  ASSERT_GT(lzmaSectors, 0);
  ASSERT_GT(Word(table, sectors + 1), Word(table, sectors)) << "no checksum block";

  int accepted = 0;
  // The range covers all sector bytes, type bytes included, and leaves out the table and the
  // checksum block. Each round reads the whole entry with one changed bit and then restores the
  // byte, so errors never add up.
  for (uint64_t at = base + Word(table, 0); at < base + Word(table, sectors); ++at) {
    const std::string good = archive.ContainerBytes(at, 1);
    archive.PutContainerBytes(at, std::string(1, static_cast<char>(good[0] ^ 0x01)));
    const std::string read = archive.Read("lzma", index);
    // A flip that reads back successfully counts as accepted even if the content is right, so the
    // final expectation of 0 is stricter than the comparison here, which mainly names the offset.
    if (read != "<failed>") {
      ++accepted;
      EXPECT_EQ(read, content) << "flip at " << at - base << " read back other bytes";
    }
    archive.PutContainerBytes(at, good);
  }
  EXPECT_EQ(accepted, 0);

  // As written without the sums: the checksum block empty in the offset table.
  std::string withoutSums = table;
  // Setting the end of the block to its start makes it zero bytes long. The sums stay in the
  // container and in the row's stored size, so a reader must accept stored bytes that the table
  // does not refer to.
  Quorvane::Bytes::StoreLE32(withoutSums.data() + 4 * (sectors + 1), Word(table, sectors));
  archive.PutContainerBytes(base, withoutSums);
  EXPECT_EQ(archive.Read("lzma", index), content);
}

TEST(SectorHandlers, ImplodedEntriesReadTheirSectorsAndWriteStoredOnes) {
  EntryArchive archive(EntryArchive::Container::Memory, 4096);
  // An imploded entry as older writers made it: sectors + 1 offsets, no type bytes, no sums.
  const std::string content = MixedContent(3 * 4096 + 1000, 21);
  std::string sectors;
  // 13288 bytes make four sectors, and with one closing offset that is five words, or 20 bytes.
  // The handlers' own tables have a sixth word for the checksum block.
  std::vector<uint32_t> table{4 * 5};
  for (size_t at = 0; at < content.size(); at += 4096) {
    const std::string plain = content.substr(at, 4096);
    const std::vector<uint8_t> imploded =
        QuorvaneTest::DclImplode(reinterpret_cast<const uint8_t*>(plain.data()), plain.size());
    // An imploded sector is used only when it is shorter, because a sector of full length is read
    // as stored.
    sectors += imploded.size() < plain.size() ? std::string(imploded.begin(), imploded.end()) : plain;
    // Each pass adds the end of the sector just appended, which is also the start of the next one.
    // The 20 bytes of the table are included because offsets count from the start of the entry.
    table.push_back(4 * 5 + static_cast<uint32_t>(sectors.size()));
  }
  const std::string stored = Words(table) + sectors;
  uint64_t position = 0;
  // The place is reserved before the bytes go in, so the archive's data end covers them and the
  // entry written later lands behind this one.
  ASSERT_TRUE(AllocateAtEnd(archive.Get(), stored.size(), true, &position));
  archive.PutContainerBytes(position, stored);
  FileEntry row{};
  row.dataPosition = static_cast<int64_t>(position);
  row.storedSize = stored.size();
  row.fileSize = content.size();
  row.flags = kEntryExists | kImplodedFlag;
  archive.Get()->fileTable.push_back(row);
  const auto index = static_cast<int32_t>(archive.Get()->fileTable.size() - 1);
  EXPECT_EQ(archive.Read("imploded", index), content);
  EXPECT_EQ(archive.Read("imploded", index, 1500), content);

  // Nothing here implodes, so an imploded entry is written with stored sectors and their sums.
  int32_t written = -1;
  ASSERT_TRUE(archive.Write("imploded too", content, kImplodedFlag, &written, 3000));
  const FileEntry writtenRow = archive.Row(written);
  // The row keeps the imploded flag although no sector is imploded. That still reads correctly
  // because full-length sectors are recognised by their length.
  EXPECT_EQ(writtenRow.flags & kEntryCompressionMask, kImplodedFlag);
  const std::string writtenTable = archive.ContainerBytes(static_cast<uint64_t>(writtenRow.dataPosition), 24);
  EXPECT_GT(Word(writtenTable, 5), Word(writtenTable, 4));  // a checksum block
  EXPECT_EQ(archive.Read("imploded too", written), content);
}

// ---- writing rules

TEST(SectorHandlers, WritesAreSequentialAndWithinTheDeclaredSize) {
  EntryArchive archive(EntryArchive::Container::Memory, 4096);
  int32_t index = -1;
  FileHandle* handle = archive.Create("sequential", 10000, kCompressed, 0, &index);
  ASSERT_NE(handle, nullptr);
  const std::string content = MixedContent(10000, 4);
  ASSERT_TRUE(ZFileWriteFile(handle, content.data(), 3000));
  // Moving the pointer is allowed; it is the write at the wrong position that is refused. The
  // pointer has to be moved back to 3000 before writing can go on.
  ZFileSetFilePointer(handle, 1000, nullptr, 0);
  EXPECT_FALSE(ZFileWriteFile(handle, content.data() + 1000, 10));  // not where the last write ended
  ZFileSetFilePointer(handle, 3000, nullptr, 0);
  // 3000 + 7001 is one byte past the declared 10000. The whole write is refused rather than cut,
  // which is why the following 7000 bytes still fit at 3000.
  EXPECT_FALSE(ZFileWriteFile(handle, content.data(), 7001));  // past the declared size
  ASSERT_TRUE(ZFileWriteFile(handle, content.data() + 3000, 7000));
  EXPECT_EQ(ReadRange(handle, 0, 10000), content);  // complete: readable through the writer
  ZFileCloseFile(handle);
  EXPECT_EQ(archive.Read("sequential", index), content);
}

TEST(SectorHandlers, EntriesClosedShortKeepWhatWasWritten) {
  // The declared size goes to Create and decides how the entry is planned; the written size is
  // what it holds when it is closed.
  struct Case {
    const char* what;
    uint64_t declared;
    uint64_t written;
    uint32_t flags;
  };
  const uint32_t l = 4096;
  // The first case is planned for 12388 bytes in four sectors but ends with 8197 in three, so its
  // table needs fewer words. The fourth ends small enough for one unit. In the sixth the key
  // depends on the size, so what was written under 12388 must be readable with the key for 8197.
  const Case cases[] = {
      {"several sectors", 3 * l + 100, 2 * l + 5, kCompressed},
      {"whole sectors", 3 * l + 100, 2 * l, kCompressed},
      {"one whole sector", 3 * l, l, kCompressed},
      {"a single unit", 3 * l, 100, kCompressed},
      {"nothing", 3 * l, 0, kCompressed},
      {"a key that depends on the size", 3 * l + 100, 2 * l + 5, kCompressed | kEntryEnciphered | kEntryKeyAdjusted},
      {"plain", 3000, 1234, 0},
      {"plain, nothing", 3000, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EntryArchive archive(EntryArchive::Container::Memory, l);
    // Half noise and half one letter, so the longer cases end up with both stored and compressed
    // sectors.
    const std::string content =
        RandomBytes(c.written / 2, 17) + std::string(c.written - c.written / 2, 'z');
    int32_t index = -1;
    FileHandle* handle = archive.Create("short", c.declared, c.flags, 0, &index);
    ASSERT_NE(handle, nullptr);
    // The empty cases close the handle without any write call, a different path from writing zero
    // bytes.
    if (!content.empty()) {
      ASSERT_TRUE(ZFileWriteFile(handle, content.data(), static_cast<uint32_t>(content.size())));
    }
    ZFileCloseFile(handle);
    const FileEntry row = archive.Row(index);
    EXPECT_EQ(row.fileSize, c.written);
    EXPECT_NE(row.flags & kEntryExists, 0u);
    EXPECT_EQ(archive.Read("short", index), content);
    // The next entry goes right after what this one holds.
    int32_t next = -1;
    ASSERT_TRUE(archive.Write("next", "after", 0, &next));
    // An empty entry takes no place, so its position says nothing about the next one. For the
    // others the next entry must follow directly, which shows that room planned for the declared
    // size is not kept.
    if (c.written != 0) {
      EXPECT_EQ(archive.Row(next).dataPosition, row.dataPosition + static_cast<int64_t>(row.storedSize));
    }
  }
}

TEST(SectorHandlers, GrowingTheSizeIsAllowedOnlyBeforeTheFirstWrite) {
  for (const uint32_t cipher : {0u, kEntryEnciphered | kEntryKeyAdjusted}) {
    SCOPED_TRACE(cipher);
    EntryArchive archive(EntryArchive::Container::Memory, 4096);
    const std::string content = MixedContent(3 * 4096 + 1, 6);
    int32_t index = -1;
    // 4096 bytes is one sector, so the entry starts out as a single unit; the 12289 bytes set next
    // need four sectors and a table.
    FileHandle* handle = archive.Create("grown", 4096, kCompressed | cipher, 0, &index);
    ASSERT_NE(handle, nullptr);
    ASSERT_TRUE(ZFileSetFileSize(handle, static_cast<uint32_t>(content.size()), 0));  // re-planned as sectors
    ASSERT_TRUE(ZFileWriteFile(handle, content.data(), 5000));
    // Growth is refused once data has been written, while the shrink that follows is allowed
    // because 9000 is still above the 5000 bytes already there. The last write then ends exactly
    // at the new size.
    EXPECT_FALSE(ZFileSetFileSize(handle, 20000, 0));
    ASSERT_TRUE(ZFileSetFileSize(handle, 9000, 0));  // shrinking only records the size
    ASSERT_TRUE(ZFileWriteFile(handle, content.data() + 5000, 4000));
    ZFileCloseFile(handle);
    EXPECT_EQ(archive.Row(index).fileSize, 9000u);
    EXPECT_EQ(archive.Read("grown", index), content.substr(0, 9000));
  }
}

TEST(SectorHandlers, InPlaceRewritesFitTheOldPlaceOrLeaveItAlone) {
  EntryArchive archive(EntryArchive::Container::Memory, 4096);
  const std::string first = MixedContent(3 * 4096 + 5, 30);
  int32_t index = -1;
  int32_t after = -1;
  ASSERT_TRUE(archive.Write("rewritten", first, kCompressed, &index));
  // This entry sits directly behind the one being rewritten, so a rewrite that ran past its old
  // place would damage it and show up in the later read.
  ASSERT_TRUE(archive.Write("neighbour", "the entry behind it", 0, &after));
  const FileEntry original = archive.Row(index);

  // Opened in place and closed without a write: nothing changes.
  ZFileCloseFile(archive.Open("rewritten", index, OpenFlag::kInPlace));
  EXPECT_EQ(archive.Read("rewritten", index), first);
  EXPECT_EQ(archive.Row(index).storedSize, original.storedSize);

  // 8199 equal letters give fewer sectors and a much shorter stored form than the original, so
  // they fit.
  const std::string smaller = std::string(2 * 4096 + 7, 'r');
  FileHandle* handle = archive.Open("rewritten", index, OpenFlag::kInPlace);
  ASSERT_NE(handle, nullptr);
  ASSERT_TRUE(ZFileWriteFile(handle, smaller.data(), static_cast<uint32_t>(smaller.size())));
  ZFileCloseFile(handle);
  const FileEntry rewritten = archive.Row(index);
  EXPECT_EQ(rewritten.dataPosition, original.dataPosition);
  EXPECT_EQ(rewritten.fileSize, smaller.size());
  EXPECT_LE(rewritten.storedSize, original.storedSize);
  EXPECT_EQ(archive.Read("rewritten", index), smaller);

  // Noise of the old size cannot fit the place the compressed text left: refused, untouched.
  const std::string noise = RandomBytes(first.size(), 31);
  handle = archive.Open("rewritten", index, OpenFlag::kInPlace);
  ASSERT_NE(handle, nullptr);
  // The count is the entry's present size of 8199 bytes, so the write is not refused for passing
  // the declared size; it is the room in the old place that falls short.
  EXPECT_FALSE(ZFileWriteFile(handle, noise.data(), static_cast<uint32_t>(smaller.size())));
  ZFileCloseFile(handle);
  EXPECT_EQ(archive.Read("rewritten", index), smaller);
  EXPECT_EQ(archive.Read("neighbour", after), "the entry behind it");

  // Plain entries are rewritten in place too.
  int32_t plain = -1;
  ASSERT_TRUE(archive.Write("plain", "0123456789", 0, &plain));
  handle = archive.Open("plain", plain, OpenFlag::kInPlace);
  // Six bytes replace ten and the row has to shrink with them, otherwise the read would still
  // return "6789" at the end.
  ASSERT_TRUE(ZFileWriteFile(handle, "abcdef", 6));
  ZFileCloseFile(handle);
  EXPECT_EQ(archive.Read("plain", plain), "abcdef");
}

// ---- plain entries

TEST(PlainHandlers, RoundTripsAndShortContainers) {
  EntryArchive archive(EntryArchive::Container::Memory, 4096);
  for (const size_t size : {size_t{0}, size_t{1}, size_t{70000}}) {
    const std::string content = RandomBytes(size, static_cast<unsigned>(size));
    int32_t index = -1;
    ASSERT_TRUE(archive.Write("plain" + std::to_string(size), content, 0, &index, 999));
    EXPECT_EQ(archive.Row(index).storedSize, size);
    EXPECT_EQ(archive.Read("plain" + std::to_string(size), index, 333), content);
  }
  // A row that claims more stored bytes than the container holds reads short, not stale.
  int32_t index = -1;
  ASSERT_TRUE(archive.Write("tail", "tail bytes", 0, &index));
  FileEntry row = archive.Row(index);
  const uint64_t containerSize = IOStream::GetSize(&archive.Get()->container);
  // The row now starts 4 bytes before the end of the container but claims 10, so exactly 4 can be
  // delivered.
  row.dataPosition = static_cast<int64_t>(containerSize - 4);
  row.storedSize = row.fileSize = 10;
  archive.SetRow(index, row);
  FileHandle* handle = archive.Open("tail", index);
  EXPECT_EQ(ReadRange(handle, 0, 10).size(), 4u);
  ZFileCloseFile(handle);
}

// ---- placement

TEST(SectorHandlers, CompressorStreamsWriteTheStoredFormElsewhere) {
  EntryArchive archive(EntryArchive::Container::Memory, 4096);
  const std::string content = MixedContent(3 * 4096 + 77, 41);
  FileEntry row{};
  // The row has no place in the container; the compressor gets its target from the memory stream
  // attached below, which must happen before the first write.
  row.dataPosition = kNoDataPosition;
  row.fileSize = content.size();
  row.flags = kCompressed;
  FileHandle* compressor = nullptr;
  ASSERT_TRUE(System_Vakra::OpenCompressorStream(archive.Get(), row, OpenFlag::kReadWrite, &compressor));
  FileHandle* memory = nullptr;
  ASSERT_TRUE(System_Vakra::OpenMemoryStream(&memory, nullptr));
  ASSERT_TRUE(System_Vakra::AttachRawSource(compressor, memory, 0, 0));
  ASSERT_TRUE(ZFileWriteFile(compressor, content.data(), static_cast<uint32_t>(content.size())));
  // The size has to be fetched before the compressor is closed, as the handle cannot be used
  // afterwards.
  const uint64_t storedSize = ZFileGetStoredSize(compressor);
  ZFileCloseFile(compressor);
  const uint64_t dataEnd = archive.Get()->dataEnd;

  // Those bytes become an entry of the archive.
  std::string stored(storedSize, '\0');
  uint32_t read = 0;
  ASSERT_TRUE(IOStream::ReadAt(memory, stored.data(), 0, static_cast<uint32_t>(storedSize), &read));
  ZFileCloseFile(memory);
  // The bytes go in behind the data end without an allocation, so dataEnd does not move. That is
  // enough here because no further entry is placed.
  archive.PutContainerBytes(dataEnd, stored);
  row.dataPosition = static_cast<int64_t>(dataEnd);
  row.storedSize = storedSize;
  // The checksum flag tells the reader that the table has the extra word for the checksum block,
  // as the compressor wrote it; without the flag it would expect one offset fewer.
  row.flags |= kEntryExists | kEntrySectorChecksums;
  archive.Get()->fileTable.push_back(row);
  EXPECT_EQ(archive.Read("", static_cast<int32_t>(archive.Get()->fileTable.size() - 1)), content);
}

TEST(SectorHandlers, EntriesGrowingAtTheEndAreWrittenOneAtATime) {
  TempDir dir;
  EntryArchive archive(EntryArchive::Container::File, 4096, dir / "threads.vkr");
  constexpr int kWriters = 3;
  constexpr int kEntries = 12;
  std::vector<std::string> contents;
  // 36 contents from 20000 to 73585 bytes, all of different length, so a mixed-up entry cannot
  // pass for another.
  for (int i = 0; i < kWriters * kEntries; ++i) contents.push_back(MixedContent(20000 + 1531 * i, 100 + i));
  // Atomics cannot be moved, so the vector is created at its full size and never grows. The value
  // -1 marks an entry that is not ready to be read.
  std::vector<std::atomic<int32_t>> indexes(contents.size());
  for (auto& index : indexes) index = -1;
  std::atomic<int> finished{0};
  std::atomic<bool> readerFailed{false};

  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    // The writer number is captured by value because the loop variable changes while the threads
    // run; the shared containers are captured by reference and outlive the threads.
    writers.emplace_back([&, w] {
      for (int e = 0; e < kEntries; ++e) {
        const int i = w * kEntries + e;
        // Compressed entries grow at the end; every third one is plain and takes a place of
        // known size instead.
        const uint32_t flags = i % 3 == 2 ? 0 : kCompressed;
        int32_t index = -1;
        // The index is published only after Write has returned, so the reader never opens an entry
        // still being written. A failed write leaves -1, which the main thread reports after the
        // joins.
        if (archive.Write("f" + std::to_string(i), contents[i], flags, &index, 4000)) indexes[i] = index;
        // Failed writes are counted too; otherwise the reader would wait forever for the total of
        // 36.
        finished.fetch_add(1);
      }
    });
  }
  std::thread reader([&] {
    // Readers of finished entries run while others are written.
    while (finished.load() < kWriters * kEntries) {
      for (size_t i = 0; i < indexes.size(); ++i) {
        const int32_t index = indexes[i];
        // A mismatch only sets a flag, and the main thread checks it once all threads are joined.
        if (index >= 0 && archive.Read("f" + std::to_string(i), index) != contents[i]) readerFailed = true;
      }
    }
  });
  for (std::thread& t : writers) t.join();
  reader.join();
  EXPECT_FALSE(readerFailed.load());

  std::vector<std::pair<int64_t, uint64_t>> extents;
  for (size_t i = 0; i < contents.size(); ++i) {
    ASSERT_GE(indexes[i], 0) << i;
    EXPECT_EQ(archive.Read("f" + std::to_string(i), indexes[i]), contents[i]) << i;
    const FileEntry row = archive.Row(indexes[i]);
    extents.emplace_back(row.dataPosition, row.storedSize);
  }
  // With the extents sorted by position, comparing neighbours is enough to prove that no two
  // entries overlap. The last one must also end exactly at dataEnd.
  std::sort(extents.begin(), extents.end());
  for (size_t i = 1; i < extents.size(); ++i) {
    EXPECT_LE(extents[i - 1].first + static_cast<int64_t>(extents[i - 1].second), extents[i].first);
  }
  EXPECT_EQ(archive.Get()->dataEnd, static_cast<uint64_t>(extents.back().first) + extents.back().second);
}

// The growth belongs to the entry: another thread may finish it, and a place of known size asked
// for meanwhile comes after it.
TEST(SectorHandlers, AnotherThreadMayFinishAGrowingEntry) {
  EntryArchive archive(EntryArchive::Container::Memory, 4096);
  const std::string content = MixedContent(5 * 4096, 51);
  int32_t growing = -1;
  FileHandle* handle = archive.Create("growing", content.size(), kCompressed, 0, &growing);
  // Two of five sectors are written, so the final stored size is still unknown and nothing can be
  // placed behind the entry yet.
  ASSERT_TRUE(ZFileWriteFile(handle, content.data(), 2 * 4096));  // placed at the end now
  EXPECT_TRUE(IsGrowingEntry(archive.Get(), handle->Stream()));

  std::atomic<bool> placed{false};
  uint64_t plainPosition = 0;
  std::thread allocator([&] {
    // This call has to wait until the growing entry is closed. It writes a plain variable, which
    // the main thread reads only after joining this thread.
    ASSERT_TRUE(AllocateAtEnd(archive.Get(), 100, false, &plainPosition));
    placed = true;
  });
  std::thread finisher([&] {
    // Still waiting: nothing may be placed while the entry grows.
    EXPECT_FALSE(placed.load());
    ASSERT_TRUE(ZFileWriteFile(handle, content.data() + 2 * 4096, static_cast<uint32_t>(content.size() - 2 * 4096)));
    ZFileCloseFile(handle);
  });
  finisher.join();
  allocator.join();
  const FileEntry row = archive.Row(growing);
  // The position must be exact: the waiting allocation gets the first byte behind the finished
  // entry, neither overlapping it nor leaving a gap.
  EXPECT_EQ(plainPosition, static_cast<uint64_t>(row.dataPosition) + row.storedSize);
  EXPECT_EQ(archive.Read("growing", growing), content);
}

// In an archive with raw chunk MD5s the entry's handler writes through the MD5-block unit: a
// compressed entry grows at the end as usual and its chunk MD5s follow its stored bytes; one
// stored as it is takes its known size with room for them.
TEST(SectorHandlers, EntriesUnderTheMd5BlockUnitKeepTheirChunkDigestsBehindThem) {
  constexpr uint32_t kChunk = 16384;
  EntryArchive archive(EntryArchive::Container::Memory, 4096);
  // The chunk size goes into the header before any entry is created, and the same value is given
  // to each attached unit.
  archive.Get()->header.rawChunkSize = kChunk;
  struct Case {
    const char* name;
    std::string content;
    uint32_t flags;
  };
  const Case cases[] = {
      {"compressed", MixedContent(40000, 61), kCompressed},
      {"stored", RandomBytes(20000, 62), 0},
      {"compressed again", MixedContent(70000, 63), kCompressed},
  };
  // The position is carried from one case to the next, so each entry must start right behind the
  // digests of the one before it.
  uint64_t expectedPosition = archive.Get()->dataEnd;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int32_t index = -1;
    FileHandle* handle = archive.Create(c.name, c.content.size(), c.flags, 0, &index);
    ASSERT_NE(handle, nullptr);
    // The unit is attached before the first write so that all stored bytes pass through it and
    // enter the digests.
    ASSERT_TRUE(System_Vakra::AttachMd5BlockUnit(handle->Stream(), kChunk, OpenFlag::kReadWrite));
    ASSERT_TRUE(ZFileWriteFile(handle, c.content.data(), static_cast<uint32_t>(c.content.size())));
    ZFileCloseFile(handle);

    const FileEntry row = archive.Row(index);
    EXPECT_EQ(static_cast<uint64_t>(row.dataPosition), expectedPosition);
    // Rounded up, so a partial chunk gets a digest too: 20000 stored bytes make 2 chunks and 32
    // bytes of digests. These are not counted in the row's stored size, which is why they are
    // added separately below.
    const uint64_t chunks = (row.storedSize + kChunk - 1) / kChunk;
    const std::string stored = archive.ContainerBytes(static_cast<uint64_t>(row.dataPosition),
                                                      static_cast<uint32_t>(row.storedSize + 16 * chunks));
    ASSERT_EQ(stored.size(), row.storedSize + 16 * chunks);
    for (uint64_t i = 0; i < chunks; ++i) {
      uint8_t digest[16];
      const uint64_t start = i * kChunk;
      // The last chunk is hashed at its real length without padding; for 20000 bytes that is 20000
      // - 16384 = 3616.
      Quorvane::Hash::MD5(digest, stored.data() + start, std::min<uint64_t>(kChunk, row.storedSize - start));
      EXPECT_EQ(std::memcmp(digest, stored.data() + row.storedSize + 16 * i, 16), 0) << "chunk " << i;
    }
    expectedPosition = static_cast<uint64_t>(row.dataPosition) + row.storedSize + 16 * chunks;
    // The data end must include the digests, or the next entry would be placed over them.
    EXPECT_EQ(archive.Get()->dataEnd, expectedPosition);

    FileHandle* reader = archive.Open(c.name, index);
    ASSERT_NE(reader, nullptr);
    ASSERT_TRUE(System_Vakra::AttachMd5BlockUnit(reader->Stream(), kChunk, 0));
    EXPECT_EQ(ReadRange(reader, 0, static_cast<uint32_t>(c.content.size())), c.content);
    ZFileCloseFile(reader);
  }
}
