// Version-3 archives through the archive API: written with the extended tables, read with them
// (open flag 0x400) and without, giving the same look-ups and the same enumerations; archives
// without them getting them built at open; damaged extended tables and chunks.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "Archive.h"
#include "ArchiveChanges.h"
#include "ArchiveTables.h"
#include "BetTable.h"
#include "HetTable.h"
#include "Listfile.h"
#include "Quorvane/Vakra/ZFileArchiveServices.h"
#include "Quorvane/Vakra/ZFileEnumerate.h"
#include "Quorvane/Vakra/ZFileOpen.h"
#include "support/TempDir.h"
#include "support/ZFileArchives.h"

namespace {

using namespace QuorvaneTest;
using Quorvane::Vakra::Archive;
using Quorvane::Vakra::ArchiveCreateParams;

constexpr uint32_t kWritable = 0x10;
constexpr uint32_t kExtendedTables = 0x400;
constexpr uint32_t kCompressed = 0x200;

std::vector<ArchiveFile> SampleFiles() {
  std::vector<ArchiveFile> files;
  for (int i = 0; i < 120; ++i) {
    const std::string folder = i % 3 == 0 ? "" : "Data\\Sub" + std::to_string(i % 5) + "\\";
    std::string contents(static_cast<size_t>(i * 613 % 40000), static_cast<char>('a' + i % 26));
    for (size_t j = 0; j < contents.size(); j += 97) contents[j] = static_cast<char>(j);
    files.push_back({folder + "File" + std::to_string(i) + ".dat", contents, i % 4 == 0 ? 0u : kCompressed});
  }
  return files;
}

std::vector<std::pair<uint32_t, std::string>> Enumerate(Archive* archive, uint32_t flags) {
  std::vector<std::pair<uint32_t, std::string>> names;
  ZFileEnumerator* enumerator = nullptr;
  if (!ZFileOpenArchiveEnumerator(archive, nullptr, flags, &enumerator)) return {{99, "not started"}};
  char name[1024];
  for (uint32_t status; (status = ZFileEnumeratorNext(enumerator, name, sizeof name)) >= 2;) {
    names.push_back({status, name});
  }
  ZFileCloseEnumerator(enumerator);
  return names;
}

bool UsesExtendedTables(const Archive* archive) {
  return archive->het != nullptr && archive->bet != nullptr && archive->hashTable.empty() &&
         archive->fileTable.empty();
}

struct Layout {
  const char* what;
  uint8_t newTables;
  uint32_t rawChunkSize;
  uint8_t compressTables;
};

class ExtendedArchiveTest : public testing::TestWithParam<Layout> {
 protected:
  std::string Path(const std::string& name) const { return dir_ / name; }
  TempDir dir_;
};

TEST_P(ExtendedArchiveTest, BothTableKindsFindAndEnumerateTheSame) {
  const Layout& layout = GetParam();
  ArchiveCreateParams params;
  ZFileInitCreateParams(&params);
  params.newTables = layout.newTables;
  params.rawChunkSize = layout.rawChunkSize;
  params.compressTables = layout.compressTables;
  const std::string path = Path("v3.vkr");
  const std::vector<ArchiveFile> files = SampleFiles();
  ASSERT_TRUE(MakeArchive(path, files, &params));

  std::vector<int32_t> classicBlocks;
  std::vector<std::vector<std::pair<uint32_t, std::string>>> listings[2];
  for (uint32_t flags : {0u, kExtendedTables}) {
    const int kind = flags == 0 ? 0 : 1;
    ASSERT_TRUE(WithArchive(path, flags, [&](Archive* archive) {
      EXPECT_EQ(archive->header.formatVersion, 3);
      EXPECT_EQ(archive->header.rawChunkSize, layout.rawChunkSize);
      for (size_t i = 0; i < files.size(); ++i) {
        ASSERT_EQ(ReadOrMissing(archive, files[i].name), files[i].contents) << files[i].name;
        // Names fold case and separators the same way with either table.
        std::string other = files[i].name;
        for (char& c : other) c = c == '\\' ? '/' : static_cast<char>(tolower(static_cast<unsigned char>(c)));
        const int32_t block = Quorvane::Vakra::FindNamedBlock(archive, other.c_str());
        ASSERT_GE(block, 0) << other;
        if (kind == 0) {
          classicBlocks.push_back(block);
        } else {
          EXPECT_EQ(block, classicBlocks[i]) << files[i].name;
        }
      }
      EXPECT_EQ(Quorvane::Vakra::FindNamedBlock(archive, "Data\\missing.dat"), -1);
      EXPECT_EQ(ReadOrMissing(archive, "Data\\missing.dat"), "<missing>");
      EXPECT_EQ(UsesExtendedTables(archive), kind == 1);
      listings[kind].push_back(Enumerate(archive, 0x7));
      listings[kind].push_back(Enumerate(archive, 0x13));
    })) << flags;
  }
  EXPECT_EQ(listings[0], listings[1]);
  ASSERT_EQ(listings[0].size(), 2u);
  EXPECT_EQ(listings[0][0].size(), files.size() + 6) << "every file and the six folders";
  EXPECT_EQ(listings[0][1].size(), files.size());
  // Block order is the order the files were written in.
  for (size_t i = 0; i < files.size(); ++i) EXPECT_EQ(listings[0][1][i].second, files[i].name);

  // Still a working archive: a change through the classic tables, then read through both.
  ASSERT_TRUE(WithArchive(path, kWritable, [](Archive* archive) { EXPECT_TRUE(AddFile(archive, "late", "added")); }));
  for (uint32_t flags : {0u, kExtendedTables}) {
    ASSERT_TRUE(WithArchive(path, flags, [&](Archive* archive) {
      EXPECT_EQ(ReadOrMissing(archive, "late"), "added");
      EXPECT_EQ(ReadOrMissing(archive, files[7].name), files[7].contents);
    }));
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, ExtendedArchiveTest,
                         testing::Values(Layout{"NewTables", 1, 0, 0}, Layout{"RawChunks", 0, 16384, 0},
                                         Layout{"BothWithCompressedTables", 1, 4096, 1}),
                         [](const testing::TestParamInfo<Layout>& param) { return std::string(param.param.what); });

class ExtendedTablesAtOpen : public testing::Test {
 protected:
  std::string Path(const std::string& name) const { return dir_ / name; }
  // A version-3 archive with extended tables; its bytes, or empty when it cannot be made.
  std::string MakeExtended(const std::string& name, uint32_t rawChunkSize, const std::vector<ArchiveFile>& files) {
    ArchiveCreateParams params;
    ZFileInitCreateParams(&params);
    params.newTables = 1;
    params.rawChunkSize = rawChunkSize;
    return MakeArchive(Path(name), files, &params) ? ReadWholeFile(Path(name)) : std::string();
  }
  TempDir dir_;
};

// A version-1 archive has no extended tables: open flag 0x400 builds them from the classic ones
// and the listfile, and drops the classic ones.
TEST_F(ExtendedTablesAtOpen, BuiltFromTheClassicTablesAndTheListfile) {
  const std::string path = Path("v1.vkr");
  const std::vector<ArchiveFile> files = SampleFiles();
  ASSERT_TRUE(MakeArchive(path, files));
  ASSERT_TRUE(WithArchive(path, kExtendedTables, [&](Archive* archive) {
    EXPECT_EQ(archive->header.formatVersion, 1);
    EXPECT_EQ(ReadOrMissing(archive, files[5].name), files[5].contents);
    EXPECT_TRUE(UsesExtendedTables(archive));
    for (const ArchiveFile& file : files) EXPECT_EQ(ReadOrMissing(archive, file.name), file.contents) << file.name;
  }));
}

// A listfile naming a file the hash table lacks: the rebuild fails and the archive keeps its
// classic hash table, which still finds everything.
TEST_F(ExtendedTablesAtOpen, ListfileWithAnUnknownNameKeepsTheClassicHashTable) {
  const std::string path = Path("ghost.vkr");
  const std::vector<ArchiveFile> files = SampleFiles();
  ASSERT_TRUE(MakeArchive(path, files));
  ASSERT_TRUE(WithArchive(path, kWritable, [](Archive* archive) {
    Quorvane::Vakra::AcquireListfile(archive);
    archive->nameMap["Ghost\\not in the hash table"] = 3;
    EXPECT_TRUE(AddFile(archive, "one more", "x"));
    EXPECT_TRUE(ZFileFlushArchive(archive));
    Quorvane::Vakra::ReleaseListfile(archive);
  }));
  ASSERT_TRUE(WithArchive(path, kExtendedTables, [&](Archive* archive) {
    EXPECT_EQ(ReadOrMissing(archive, files[9].name), files[9].contents);
    EXPECT_EQ(archive->het, nullptr);
    EXPECT_FALSE(archive->hashTable.empty());
    EXPECT_EQ(ReadOrMissing(archive, "one more"), "x");
  }));
}

// Damaged extended tables are refused at open; the ones the archive then uses are made from its
// classic tables and listfile, and find every file.
TEST_F(ExtendedTablesAtOpen, DamagedExtendedTablesFallBackToTheClassicOnes) {
  for (uint32_t chunk : {0u, 4096u}) {
    const std::string name = "damaged" + std::to_string(chunk) + ".vkr";
    const std::string path = Path(name);
    const std::vector<ArchiveFile> files = SampleFiles();
    const std::string bytes = MakeExtended(name, chunk, files);
    ASSERT_FALSE(bytes.empty());
    // The HET's block header is plain: its magic is easy to find, and a byte behind it damages
    // the enciphered table (caught by the table's MD5 with raw chunks, by its checks without).
    const size_t het = bytes.rfind("HET\x1A");
    ASSERT_NE(het, std::string::npos);
    for (size_t at : {het, het + 12 + 9}) {
      std::string damaged = bytes;
      damaged[at] = static_cast<char>(damaged[at] ^ 0x5A);
      WriteWholeFile(path, damaged);
      ASSERT_TRUE(WithArchive(path, kExtendedTables, [&](Archive* archive) {
        EXPECT_EQ(ReadOrMissing(archive, files[0].name), files[0].contents);
        // Made again from the classic tables and the listfile.
        EXPECT_TRUE(UsesExtendedTables(archive));
        for (const ArchiveFile& file : files) ASSERT_EQ(ReadOrMissing(archive, file.name), file.contents) << file.name;
      })) << chunk << " at " << at - het;
    }
  }
}

// The extended block table keeps absolute positions: an archive put behind a prefix in a
// container reads every file through extended tables made again from its classic ones.
TEST_F(ExtendedTablesAtOpen, MovedArchiveRebuildsThemFromTheClassicTables) {
  constexpr uint32_t kEnciphered = 0x10000;
  constexpr uint32_t kKeyAdjusted = 0x20000;
  std::vector<ArchiveFile> files = SampleFiles();
  for (size_t i = 0; i < files.size(); i += 3) files[i].flags |= i % 2 == 0 ? kEnciphered : kEnciphered | kKeyAdjusted;
  for (uint32_t chunk : {0u, 4096u}) {
    const std::string bytes = MakeExtended("placed" + std::to_string(chunk) + ".vkr", chunk, files);
    ASSERT_FALSE(bytes.empty());
    for (size_t prefix : {size_t{512}, size_t{1} << 20}) {
      SCOPED_TRACE(testing::Message() << "chunk " << chunk << ", prefix " << prefix);
      const std::string moved = Path("moved.bin");
      WriteWholeFile(moved, std::string(prefix, 'P') + bytes);
      for (uint32_t flags : {0u, kExtendedTables}) {
        ASSERT_TRUE(WithArchive(moved, flags, [&](Archive* archive) {
          EXPECT_EQ(archive->archiveBase, prefix);
          for (const ArchiveFile& file : files) {
            ASSERT_EQ(ReadOrMissing(archive, file.name), file.contents) << file.name << " with flags " << flags;
          }
          EXPECT_EQ(UsesExtendedTables(archive), flags == kExtendedTables);
        }));
      }
    }
  }
}

}  // namespace
