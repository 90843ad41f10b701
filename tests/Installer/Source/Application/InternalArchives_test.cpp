// The installer's data lookup against real archives made by our writer: the search folders and
// the index, opening by role, extraction into the temporary data folder (sounds decoded to WAV,
// names that try to leave the folder refused, links left alone), the interface data files and
// their case warning, and the install log written from the extracted templates.
#include "Application/InternalArchives.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "Application/DataFileIndex.h"
#include "Application/InstallLog.h"
#include "Application/InstallerEngine.h"
#include "Sample/OggSamples.h"
#include "ScriptModel/InstallerDataFile.h"
#include "ScriptModel/InstallerJobController.h"
#include "ScriptModel/SymbolTables.h"
#include "Shared/OggConverter/OggConverter.h"
#include "support/InstallerTestRun.h"
#include "support/TempDir.h"
#include "support/ZFileArchives.h"

namespace {

namespace fs = std::filesystem;
using Text = Quorvane::STL::String;

std::string S(const Text& text) { return std::string(text.c_str()); }

class InternalArchives : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(temporary);
    run.services.SetBasePath(QuorvaneTest::Backslashed(dir.Path()) + "\\");
    run.services.SetTemporaryDataFolder(QuorvaneTest::Backslashed(temporary) + "\\");
    ASSERT_TRUE(QuorvaneTest::MakeArchive(archive, {
        {"InstallCD\\ALL\\Global\\Unpack\\InstallLogTemplate\\BaseHeader.html", "<html><body>all\r\n"},
        {"InstallCD\\ALL\\Global\\Unpack\\Tips.txt", "tips for all"},
        {"InstallCD\\Global\\Unpack\\InstallLogTemplate\\BaseHeader.html", "<html><body>product\r\n"},
        {"InstallCD\\Global\\Unpack\\InstallLogTemplate\\EntryStartToTitle.html", "<h1>"},
        {"InstallCD\\Global\\Unpack\\InstallLogTemplate\\EntryTitleToContent.html", "</h1><pre>"},
        {"InstallCD\\Global\\Unpack\\InstallLogTemplate\\EntryContentToEnd.html", "</pre>"},
        {"InstallCD\\Global\\Unpack\\InstallLogTemplate\\BaseFooter.html", "</body></html>\r\n"},
        {"InstallCD\\Notes\\Notes.html", "<p>notes</p>"},
        {"InstallCD\\Notes\\Images\\logo.png", "not really a picture"},
        {"InstallCD\\Bad\\good.txt", "fine"},
        {"InstallCD\\Bad\\..\\..\\escaped.txt", "must not leave"},
    }));
    GetSymbols().Define("InternalArchive", QuorvaneTest::Backslashed(archive).c_str());
  }
  void TearDown() override {
    DestroyDataFileIndex();
    GetInstallerProductData().Clear();
    GetInstallerProductDefs().Clear();
    GetSymbols().Clear();
  }

  QuorvaneTest::TempDir dir;
  QuorvaneTest::InstallerTestRun run;
  std::string archive = dir / "kor-final.VKR";
  // Two levels down, so that a name escaping by "..\\..\\" lands inside the test's own folder.
  std::string temporary = dir / "Run/Temporary Data";
};

TEST_F(InternalArchives, SearchFoldersPreferTheLocaleAndEveryProduct) {
  GetInstallerProductDefs().Define("LocCode", "frFR");
  const std::string search = dir / "search.VKR";
  // Present at all five places below "InstallCD\ALL" and in the product's folder: each removal
  // reveals the next candidate in the order of the search.
  const char* const kOrder[] = {
      "InstallCD\\ALL\\frFR\\Unpack\\English\\Notes.html", "InstallCD\\ALL\\frFR\\Unpack\\Notes.html",
      "InstallCD\\ALL\\Global\\Unpack\\English\\Notes.html", "InstallCD\\ALL\\Global\\Unpack\\Notes.html",
      "InstallCD\\ALL\\Notes.html",                          "InstallCD\\Notes.html",
  };
  for (size_t first = 0; first < std::size(kOrder); ++first) {
    std::vector<QuorvaneTest::ArchiveFile> files;
    for (size_t i = first; i < std::size(kOrder); ++i) files.push_back({kOrder[i], kOrder[i]});
    ASSERT_TRUE(QuorvaneTest::MakeArchive(search, files));
    ASSERT_TRUE(QuorvaneTest::WithArchive(search, 0, [&](Quorvane::Vakra::Archive* opened) {
      EXPECT_EQ(S(FindInstallerDataFile(opened, "Notes.html")), kOrder[first]);
      EXPECT_TRUE(FileExistsInArchive(opened, kOrder[first]));
      EXPECT_EQ(S(FindInstallerDataFile(opened, "Missing.html")), "");
    }));
  }
}

TEST_F(InternalArchives, TheIndexPrefersTheProductsFolder) {
  DataFileIndex& index = GetDataFileIndex();
  ASSERT_EQ(index.Prefixes().size(), 2u);
  EXPECT_EQ(S(index.Prefixes()[0]), "InstallCD\\ALL\\Global\\Unpack\\");
  EXPECT_EQ(S(index.Prefixes()[1]), "InstallCD\\Global\\Unpack\\");
  // The search finds the copy for every product; the index the product's own.
  ASSERT_TRUE(QuorvaneTest::WithArchive(archive, 0, [&](Quorvane::Vakra::Archive* opened) {
    EXPECT_EQ(S(FindInstallerDataFile(opened, "InstallLogTemplate\\BaseHeader.html")),
              "InstallCD\\ALL\\Global\\Unpack\\InstallLogTemplate\\BaseHeader.html");
  }));
  EXPECT_EQ(S(index.FolderOf("InstallLogTemplate\\BaseHeader.html")), "InstallCD\\Global\\Unpack\\");
  EXPECT_EQ(S(index.FolderOf("Tips.txt")), "InstallCD\\ALL\\Global\\Unpack\\");

  const struct {
    std::string path;
    int mode;
    std::string relative;
  } kCases[] = {
      {"InstallCD\\Global\\Unpack\\InstallLogTemplate\\BaseHeader.html", 0, "InstallLogTemplate\\BaseHeader.html"},
      {"InstallLogTemplate/BaseHeader.html", 1, "InstallCD\\Global\\Unpack\\InstallLogTemplate\\BaseHeader.html"},
      {"Tips.txt", 1, "InstallCD\\ALL\\Global\\Unpack\\Tips.txt"},
      {"Unknown/Name.txt", 1, "Unknown\\Name.txt"},
      {QuorvaneTest::Backslashed(temporary) + "\\Audio\\Theme.WAV", 0, "Audio\\Theme.ogg"},
  };
  for (const auto& c : kCases) EXPECT_EQ(S(index.MakeRelative(c.path.c_str(), c.mode)), c.relative) << c.path;

  // A new index after the last run: built again from the archive as it is now.
  DestroyDataFileIndex();
  ASSERT_TRUE(QuorvaneTest::MakeArchive(archive, {{"InstallCD\\Unpack\\Only.txt", "x"}}));
  // The product's base folder itself is its global part (no "Global" folder), "Unpack" the locale's.
  EXPECT_EQ(S(GetDataFileIndex().FolderOf("Only.txt")), "InstallCD\\Unpack\\");
  EXPECT_EQ(S(GetDataFileIndex().FolderOf("Unpack\\Only.txt")), "InstallCD\\");
  EXPECT_EQ(GetDataFileIndex().Prefixes().size(), 2u);
}

TEST_F(InternalArchives, RolesOpenTheirArchives) {
  // Without the role symbols every role opens the global internal archive.
  for (InternalArchiveRole role : {InternalArchiveRole::kPreloadInterface, InternalArchiveRole::kMainInterface,
                                   InternalArchiveRole::kInstallerData, static_cast<InternalArchiveRole>(7)}) {
    VKRArchive opened;
    EXPECT_EQ(OpenInternalArchive(opened, role, 0).level, InstallerStatus::kOk);
    EXPECT_TRUE(FileExistsInArchive(opened.Get(), "InstallCD\\Notes\\Notes.html"));
  }
  // A role's location names an archive relative to the base folder.
  fs::create_directories(dir / "Interface");
  ASSERT_TRUE(QuorvaneTest::MakeArchive(dir / "Interface/ui.VKR", {{"InstallCD\\Unpack\\Main.nib", "main"}}));
  GetInstallerProductData().Define("MacOS_MainUIData", "Sample Disc:SAMPLE:Interface\\ui.VKR");
  VKRArchive main;
  ASSERT_EQ(OpenInternalArchive(main, InternalArchiveRole::kMainInterface, 0).level, InstallerStatus::kOk);
  EXPECT_TRUE(FileExistsInArchive(main.Get(), "InstallCD\\Unpack\\Main.nib"));
  // On fixed media a missing archive is no medium to ask for: the open fails.
  GetInstallerProductData().Define("MacOS_InstallerData", "Sample Disc:SAMPLE:Interface\\missing.VKR");
  VKRArchive missing;
  EXPECT_EQ(OpenInternalArchive(missing, InternalArchiveRole::kInstallerData, 0).level, InstallerStatus::kError);
  for (const auto& record : GetHeadlessInstallerUI().Records()) {
    EXPECT_NE(record.kind, HeadlessInstallerUI::Kind::kMediaRequest);
  }
}

TEST_F(InternalArchives, InterfaceFilesAreExtractedOnceAndFound) {
  InstallerStatus status;
  const Text found = FindUIDataFile("InstallLogTemplate/BaseHeader.html", status, true);
  EXPECT_EQ(status.level, InstallerStatus::kOk) << S(status.text);
  EXPECT_EQ(S(found), temporary + "/InstallLogTemplate/BaseHeader.html");
  EXPECT_EQ(QuorvaneTest::ReadWholeFile(S(found)), "<html><body>product\r\n");
  // Found again without extracting: a changed file on disk stays as it is.
  QuorvaneTest::WriteWholeFile(S(found), "changed on disk");
  EXPECT_EQ(S(FindUIDataFile("InstallLogTemplate/BaseHeader.html", status, true)), S(found));
  EXPECT_EQ(QuorvaneTest::ReadWholeFile(S(found)), "changed on disk");
  // What is nowhere comes back as the name; a failed extraction as nothing.
  InstallerStatus none;
  EXPECT_EQ(S(FindUIDataFile("Nowhere.txt", none, false)), "Nowhere.txt");
  GetSymbols().Define("InternalArchive", (dir / "gone.VKR").c_str());
  DestroyDataFileIndex();
  InstallerStatus failed;
  EXPECT_EQ(S(FindUIDataFile("Other.txt", failed, true)), "");
  EXPECT_EQ(failed.level, InstallerStatus::kError);
}

TEST_F(InternalArchives, TheInstallLogUsesTheExtractedTemplates) {
  GetInstallerProductData().Define("LogFileName", "Install Log");
  GetInstallerProductData().Define("ProductName", "Korrath Realms");
  const std::string game = dir / "Game";
  fs::create_directories(game);
  GetInstallerState().InstallPath = (QuorvaneTest::Backslashed(game) + "\\").c_str();
  const Text path = InstallLog::GetFileName();
  ASSERT_EQ(S(path), game + "/Install Log.html");
  InstallLog& log = GetInstallLog();
  ASSERT_EQ(log.Load(path.c_str(), &LocateUIDataFile).level, InstallerStatus::kOk);
  log.Append("Installed Data\\common.VKR");
  WriteInstallLog(GetInstallerEngine());
  EXPECT_TRUE(log.IsEmpty());
  const std::string page = QuorvaneTest::ReadWholeFile(game + "/Install Log.html");
  EXPECT_EQ(page.rfind("<html><body>product\r\n<h1>", 0), 0u) << page;
  EXPECT_NE(page.find("</h1><pre>Installed Data\\common.VKR\r\n</pre></body></html>"), std::string::npos) << page;
  // Nothing more to write: the file stays as it is.
  fs::remove(game + "/Install Log.html");
  WriteInstallLog(GetInstallerEngine());
  EXPECT_FALSE(fs::exists(game + "/Install Log.html"));
}

TEST_F(InternalArchives, FoldersAreExtractedWithTheirSubfolders) {
  ASSERT_EQ(ExtractInternalData("InstallCD\\Notes\\", true, InternalArchiveRole::kInstallerData, 0).level,
            InstallerStatus::kOk);
  EXPECT_EQ(QuorvaneTest::ReadWholeFile(temporary + "/Notes.html"), "<p>notes</p>");
  EXPECT_EQ(QuorvaneTest::ReadWholeFile(temporary + "/Images/logo.png"), "not really a picture");
  // Once per process for the installer data: the archive is not even opened again.
  fs::remove(archive);
  fs::remove(temporary + "/Notes.html");
  EXPECT_EQ(ExtractInternalData("InstallCD\\Notes\\", true, InternalArchiveRole::kInstallerData, 0).level,
            InstallerStatus::kOk);
  EXPECT_FALSE(fs::exists(temporary + "/Notes.html"));
  // Other roles open their archive each time.
  EXPECT_EQ(ExtractInternalData("InstallCD\\Notes\\", true, InternalArchiveRole::kMainInterface, 0).level,
            InstallerStatus::kError);
}

TEST_F(InternalArchives, NamesNeverLeaveTheirFolder) {
  const std::string outside = dir / "escaped.txt";
  QuorvaneTest::WithArchive(archive, 0, [&](Quorvane::Vakra::Archive* opened) {
    const InstallerStatus status = ExtractArchiveFolder(opened, "InstallCD\\Bad\\", (temporary + "/").c_str());
    EXPECT_EQ(status.level, InstallerStatus::kError);
    EXPECT_NE(S(status.text).find("..\\..\\escaped.txt"), std::string::npos) << S(status.text);
  });
  EXPECT_FALSE(fs::exists(outside));
  EXPECT_FALSE(fs::exists(fs::path(temporary).parent_path().parent_path() / "escaped.txt"));

  // A name reached through the index is checked the same way.
  EXPECT_EQ(ExtractInternalData("InstallCD\\Bad\\..\\..\\escaped.txt", false, InternalArchiveRole::kMainInterface, 0).level,
            InstallerStatus::kError);
  EXPECT_FALSE(fs::exists(outside));

  // Something already at the destination, a link among them, is left alone: nothing is written
  // through it.
  const std::string victim = dir / "victim.txt";
  QuorvaneTest::WriteWholeFile(victim, "keep me");
  ASSERT_EQ(symlink(victim.c_str(), (temporary + "/Tips.txt").c_str()), 0);
  EXPECT_EQ(ExtractInternalData("InstallCD\\ALL\\Global\\Unpack\\Tips.txt", false, InternalArchiveRole::kMainInterface, 0)
                .level,
            InstallerStatus::kOk);
  EXPECT_EQ(QuorvaneTest::ReadWholeFile(victim), "keep me");
}

TEST_F(InternalArchives, SoundsBecomeWavFiles) {
  if (!QuorvaneTest::HaveTool("oggenc")) GTEST_SKIP() << "oggenc missing";
  const std::string ogg = dir / "theme.ogg";
  ASSERT_TRUE(QuorvaneSample::EncodeOgg({1, 22050, 6000, false}, 3, ogg));
  const std::string bytes = QuorvaneTest::ReadWholeFile(ogg);
  ASSERT_TRUE(QuorvaneTest::MakeArchive(archive, {{"InstallCD\\Unpack\\Audio\\DiscSwap.ogg", bytes}}));
  OggWavBuffer expected;
  ASSERT_TRUE(ConvertOggToWav(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size()), expected));
  const std::string wav(reinterpret_cast<const char*>(expected.Data()), expected.Size());

  InstallerStatus status;
  const Text found = FindUIDataFile("Audio/DiscSwap.wav", status, true);
  EXPECT_EQ(status.level, InstallerStatus::kOk) << S(status.text);
  EXPECT_EQ(S(found), temporary + "/Audio/DiscSwap.wav");
  EXPECT_TRUE(QuorvaneTest::ReadWholeFile(temporary + "/Audio/DiscSwap.wav") == wav);
  EXPECT_FALSE(fs::exists(temporary + "/Audio/DiscSwap.ogg"));
  // The check looks at the Ogg name, so a second extraction writes the sound again.
  QuorvaneTest::WriteWholeFile(temporary + "/Audio/DiscSwap.wav", "stale");
  QuorvaneTest::WithArchive(archive, 0, [&](Quorvane::Vakra::Archive* opened) {
    EXPECT_EQ(ExtractVKRFile(opened, "InstallCD\\Unpack\\Audio\\DiscSwap.ogg", (temporary + "/Audio/DiscSwap.ogg").c_str())
                  .level,
              InstallerStatus::kOk);
  });
  EXPECT_TRUE(QuorvaneTest::ReadWholeFile(temporary + "/Audio/DiscSwap.wav") == wav);

  // Data that is no Ogg stream fails with the decoder's message.
  ASSERT_TRUE(QuorvaneTest::MakeArchive(archive, {{"Audio\\Broken.ogg", "not an ogg stream"}}));
  QuorvaneTest::WithArchive(archive, 0, [&](Quorvane::Vakra::Archive* opened) {
    const InstallerStatus broken = ExtractVKRFile(opened, "Audio\\Broken.ogg", (temporary + "/Broken.ogg").c_str());
    EXPECT_EQ(broken.level, InstallerStatus::kError);
    EXPECT_NE(S(broken.text).find("InstallerDecompressOgg"), std::string::npos) << S(broken.text);
  });
}

// Found under another case than asked: a warning each time, until the user skips them.
TEST_F(InternalArchives, ACaseMismatchIsReportedUntilSkipped) {
  fs::create_directories(temporary + "/Docs");
  QuorvaneTest::WriteWholeFile(temporary + "/Docs/ReadMe.txt", "read me");
  InstallerStatus status;
  EXPECT_EQ(S(FindUIDataFile("Docs/ReadMe.txt", status, false)), temporary + "/Docs/ReadMe.txt");
  EXPECT_TRUE(GetHeadlessInstallerUI().Records().empty());

  GetHeadlessInstallerUI().ScriptListAnswer(1);
  EXPECT_EQ(S(FindUIDataFile("Docs/readme.TXT", status, false)), temporary + "/Docs/readme.TXT");
  GetHeadlessInstallerUI().ScriptListAnswer(2);
  FindUIDataFile("Docs/readme.TXT", status, false);
  FindUIDataFile("Docs/readme.TXT", status, false);
  const auto records = GetHeadlessInstallerUI().Records();
  ASSERT_EQ(records.size(), 2u);
  const auto& shown = records[0];
  EXPECT_EQ(shown.kind, HeadlessInstallerUI::Kind::kStatusList);
  ASSERT_EQ(shown.statuses.size(), 1u);
  EXPECT_EQ(shown.statuses[0].level, InstallerStatus::kWarning);
  EXPECT_EQ(S(shown.statuses[0].text),
            "A problem with filename case has been detected. The data references a file named \"Docs/readme.TXT\", but "
            "the actual filename is \"Docs\\ReadMe.txt\".");
  EXPECT_EQ(S(shown.secondButton), "Skip Warnings");
  EXPECT_EQ(shown.defaultAnswer, 1);
}

}  // namespace
