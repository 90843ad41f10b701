// The manifest file table: keys that collide once folded, an index that grows under items already
// handed out, replaced entries in long and short batches, and names that are not there.
#include <gtest/gtest.h>

#include <string>

#include "ManifestReaders.h"
#include "Quorvane/Streaming/ManifestDatabase.h"
#include "Quorvane/Streaming/ManifestFileTable.h"
#include "Quorvane/Sys/Inode.h"
#include "support/ErrorProbe.h"

using namespace Quorvane::Streaming::Manifests;
namespace STL = Quorvane::STL;

namespace {

STL::String Key(const std::string& name) { return Quorvane::Inode::GetCanonicalPath(STL::String(name.c_str())); }

std::string Numbered(const char* prefix, int i) { return prefix + std::to_string(i); }

}  // namespace

TEST(ManifestFileTable, NamesThatFoldAlikeAreOneFileAndTheLastLineWins) {
  constexpr int kFiles = 20000;
  std::string text = "version=1\n";
  for (int i = 0; i < kFiles; ++i) text += "Folded/Dir" + std::to_string(i % 37) + "/File" + std::to_string(i) + ".Bin;1;1;0\n";
  // The same files again in other cases, with other sizes: each replaces its earlier line.
  for (int i = 0; i < kFiles; i += 2) {
    text += "folded/DIR" + std::to_string(i % 37) + "/file" + std::to_string(i) + ".bin;" + std::to_string(i + 7) + ";2;0\n";
  }
  ManifestDatabase database;
  QuorvaneTest::ClearErrors();
  ASSERT_TRUE(ManifestInfo::ReadDirectFileFromBuffer(&database, text.data(), text.size()))
      << ::testing::PrintToString(QuorvaneTest::ErrorTexts());
  EXPECT_EQ(database.files.size(), static_cast<size_t>(kFiles));
  for (int i = 0; i < kFiles; ++i) {
    const std::string name = "FOLDED/dir" + std::to_string(i % 37) + "/FILE" + std::to_string(i) + ".bin";
    const FileItem* item = database.FindFileItem(Key(name));
    ASSERT_NE(item, nullptr) << name;
    EXPECT_EQ(item->size, i % 2 == 0 ? static_cast<uint64_t>(i + 7) : 1u) << name;
    EXPECT_EQ(item->fileVersion, i % 2 == 0 ? "2" : "1") << name;
  }
  // Iteration keeps the place of each key's first line and skips the replaced lines.
  int index = 0;
  for (auto& [key, item] : database.files) {
    const std::string first = "Folded/Dir" + std::to_string(index % 37) + "/File" + std::to_string(index) + ".Bin";
    EXPECT_EQ(key, std::string_view(Key(first))) << index;
    EXPECT_EQ(item.name, index % 2 == 0 ? "folded/DIR" + std::to_string(index % 37) + "/file" +
                                              std::to_string(index) + ".bin"
                                        : first);
    ++index;
  }
  EXPECT_EQ(index, kFiles);
  // Names that are not listed, some of them close to listed ones.
  const std::string absent[] = {"folded/dir0/file0.bi", "folded/dir0/file0.bin2", "folded/dir1/file0.bin",
                                "folded/dir0/file20000.bin", "file0.bin", ""};
  for (const std::string& name : absent) EXPECT_EQ(database.FindFileItem(Key(name)), nullptr) << name;
  EXPECT_EQ(database.FindFileItem("folded/dir0/file0.bin"), nullptr) << "keys are whole canonical paths";
}

TEST(ManifestFileTable, ItemsStayPutWhileTheIndexGrows) {
  ManifestFileTable table;
  EXPECT_EQ(table.Find("missing"), nullptr) << "an empty table finds nothing";
  FileItem& first = table.Fresh("first");
  first.size = 11;
  first.name = table.Keep("first name");
  const FileItem* firstAddress = &first;
  // Batches below and above the size that is sorted before it joins the index, flushed by a
  // lookup, by Fresh and by iteration in turn; each batch repeats keys of its own and of earlier
  // batches.
  const int batches[] = {10, 3000, 9000, 40000, 1};
  int next = 0;
  size_t distinct = 1;
  for (int round = 0; round < 5; ++round) {
    const int count = batches[round];
    for (int i = 0; i < count; ++i) table.Append(Numbered("k", next + i)).size = static_cast<uint64_t>(next + i);
    // Every tenth key again with another size: the later line stays.
    for (int i = 0; i < count; i += 10) table.Append(Numbered("k", next + i)).size = 1000000u + next + i;
    if (round > 0) table.Append(Numbered("k", 0)).size = 5u;
    distinct += static_cast<size_t>(count);
    switch (round % 3) {
      case 0: EXPECT_EQ(table.Find("k-none"), nullptr); break;
      case 1: table.Fresh("first").size = 11; break;
      default: {
        size_t seen = 0;
        for (auto& entry : table) seen += entry.key.empty() ? 0 : 1;
        EXPECT_EQ(seen, distinct);
      }
    }
    next += count;
  }
  EXPECT_EQ(table.size(), distinct);
  EXPECT_EQ(table.Find("first"), firstAddress) << "an item keeps its place however the index grows";
  EXPECT_EQ(firstAddress->size, 11u);
  for (int i = 0; i < next; ++i) {
    const FileItem* item = table.Find(Numbered("k", i));
    ASSERT_NE(item, nullptr) << i;
    const uint64_t expected = i == 0 ? 5u : (i % 10 == 0 ? 1000000u + i : static_cast<uint64_t>(i));
    ASSERT_EQ(item->size, expected) << i;
  }
  for (int i = next; i < next + 1000; ++i) EXPECT_EQ(table.Find(Numbered("k", i)), nullptr) << i;
  EXPECT_EQ(table.Find("k"), nullptr);
}

TEST(ManifestFileTable, StoredItemsOwnTheirTexts) {
  ManifestDatabase database;
  FileItem item;
  {
    std::string name = "dir/owned.bin";
    std::string version = "42";
    item.name = item.fileName = name;
    item.fileVersion = version;
    item.size = 9;
    item.validServers.emplace_back("s1");
    database.AddFileItem("key", item);
    name.assign(name.size(), 'x');
    version.assign(version.size(), 'y');
  }
  FileItem copy;
  ASSERT_TRUE(database.CopyFileItem("key", &copy));
  EXPECT_EQ(copy.name, "dir/owned.bin");
  EXPECT_EQ(copy.fileVersion, "42");
  ASSERT_EQ(copy.validServers.size(), 1u);
  EXPECT_FALSE(database.CopyFileItem("Key", &copy)) << "keys are compared byte for byte";
}
