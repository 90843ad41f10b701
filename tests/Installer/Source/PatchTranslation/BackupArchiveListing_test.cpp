// The backup archives of the installed locales, listed into the process-wide listing and marked
// in the loose-file list.
#include "BackupArchiveListing.h"

#include <gtest/gtest.h>

#include "PatchFixtures.h"
#include "Quorvane/Vakra/ZFile.h"

namespace {

using PatchTest::S;

TEST(BackupArchiveListing, MarksListedFilesOnTheirEntries) {
  PatchTest::Folder game;
  game.Archive("Data\\enUS\\backup-enUS.VKR",
               {{"Readme.txt", "read me"}, {"Docs\\Manual.txt", "the manual"}, {"Interface\\x.txt", "x"}});
  HardDiskFileList disk;
  HardDiskFileEntry base, enUS, deDE;
  std::snprintf(base.component, sizeof base.component, "base");
  std::snprintf(enUS.component, sizeof enUS.component, "enUS");
  std::snprintf(deDE.component, sizeof deDE.component, "deDE");
  disk.emplace("readme.txt", base);
  disk.emplace("Docs/Manual.txt", deDE);
  disk.emplace("Interface/X.txt", enUS);

  const std::string path = game / "Data\\enUS\\backup-enUS.VKR";
  uint8_t found = 0;
  EXPECT_EQ(MarkBackupArchiveFiles("", path.c_str(), "enUS", found, disk).level, 0);
  EXPECT_EQ(found, 1);
  EXPECT_EQ(disk.size(), 4u);  // the manual of deDE is no entry of enUS: one is added
  const auto readme = disk.find("Readme.txt");
  EXPECT_TRUE(readme->second.inBackup);
  EXPECT_EQ(readme->second.backupSize, 7u);
  EXPECT_TRUE(disk.find("Interface/x.txt")->second.inBackup);
  auto manuals = disk.equal_range("Docs/Manual.txt");
  ASSERT_EQ(std::distance(manuals.first, manuals.second), 2);
  EXPECT_FALSE(manuals.first->second.inBackup);
  EXPECT_EQ(std::string(std::next(manuals.first)->second.component), "enUS");
  EXPECT_EQ(std::next(manuals.first)->second.backupSize, 10u);

  // Listing again adds nothing and keeps the sizes, even when the archive changed since.
  game.Archive("Data\\enUS\\backup-enUS.VKR", {{"Readme.txt", "a longer read me"}, {"New.txt", "new"}});
  EXPECT_EQ(ListBackupArchive(path.c_str(), "enUS").level, 0);
  const auto& files = GetBackupArchiveListing().at("enUS");
  EXPECT_EQ(files.size(), 4u);
  EXPECT_EQ(files.at("Readme.txt"), 7u);
  EXPECT_EQ(files.at("Docs/Manual.txt"), 10u);

  // A locale without a backup archive changes nothing.
  uint8_t none = 0;
  const HardDiskFileList before = disk;
  EXPECT_EQ(MarkBackupArchiveFiles("", (game / "Data\\frFR\\backup-frFR.VKR").c_str(), "frFR", none, disk).level, 0);
  EXPECT_EQ(none, 0);
  EXPECT_EQ(disk.size(), before.size());
  EXPECT_EQ(GetBackupArchiveListing().count("frFR"), 0u);
  EXPECT_EQ(ListBackupArchive((game / "Data\\frFR\\backup-frFR.VKR").c_str(), "frFR").level, 3);
}

}  // namespace
