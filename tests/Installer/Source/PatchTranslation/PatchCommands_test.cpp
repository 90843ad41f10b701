// The patch command file and its version conditions, read over texts against a game folder of
// data generation 3 with a game bundle, language archives carrying component records, and the
// registry entry that the component database finds the game by.
#include "PatchTranslation/PatchCommands.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "PatchFixtures.h"
#include "Quorvane/Vakra/ZFile.h"
#include "ScriptModel/InstallerServices.h"
#include "Shared/ZRegCompat/ZRegCompat.h"
#include "VersionConditions.h"

namespace {

using PatchTest::Has;
using PatchTest::S;
using namespace std::string_literals;

class PatchCommands : public PatchTest::PatchCase {
 protected:
  void SetUp() override {
    PatchCase::SetUp();
    game.File("Data\\common.VKR");
    game.File("Data\\common-2.VKR");
    game.Bundle("Korrath Realms.app", "3.3.5.11480");
    game.File("Korrath Realms.app\\Contents\\Resources\\QuorvaneComponent.xml",
              PatchTest::ComponentList("Kor", "Game", "11480"));
    game.Archive("Data\\enUS\\locale-enUS.VKR", {{"QuorvaneComponent.xml", PatchTest::ComponentList("Kor", "enUS", "11480")}});
    // A version that is no number, so that a component can be installed and still have nothing to
    // compare.
    game.Archive("Data\\deDE\\locale-deDE.VKR", {{"QuorvaneComponent.xml", PatchTest::ComponentList("Kor", "deDE", "beta")}});
    // The component conditions find the game through this entry, so without it the fixture is of
    // no use and the setup stops here.
    ASSERT_TRUE(QuorvaneTest::RegisterFolder("Korrath Realms", "InstallPath", ZRegHiveLocalMachine, game.Root()));
    install = game.InstallPath();
  }

  // The text with a target version that fits the folder in front (unless the case is about it).
  InstallerStatus Parse(const std::string& text, bool withTarget = true) {
    // A file without a fitting target version fails as a whole, so cases about other commands need
    // this line to get as far as their own result.
    const std::string all = (withTarget ? "TargetVersion 3.3.5.11723\r\n" : "") + text;
    record = PatchCommandRecord();
    // The text is passed with its length, so a zero byte inside it reaches the parser instead of
    // ending the text.
    return ParsePatchCommandText(install.c_str(), all.data(), all.size(), record);
  }

  PatchTest::Folder game;
  std::string install;
  PatchCommandRecord record;
};

TEST_F(PatchCommands, PatchIndexUniversalAndForcedIncremental) {
  // Accepted numbers run from 2 to 9 and are stored less one, so "PatchIndex 2" gives 1. A refused
  // number is left as it was read: 1 stays 1, a word reads as 0, and a number too large for 32
  // bits stops at 2147483647. "Universal" sets the index back to 0 even after a valid PatchIndex
  // line.
  const struct {
    const char* text;
    int32_t index;
    const char* error;
  } cases[] = {
      {"PatchIndex 2", 1, nullptr},
      {"PatchIndex 9", 8, nullptr},
      {"KorPatchIndex 3\n", 2, nullptr},
      {"PatchIndex 1", 1, "Invalid PatchIndex \"1\". Contact technical support."},
      {"PatchIndex 10", 10, "Invalid PatchIndex \"10\". Contact technical support."},
      {"PatchIndex next", 0, "Invalid PatchIndex \"0\". Contact technical support."},
      {"PatchIndex 99999999999", INT32_MAX, "Invalid PatchIndex \"2147483647\""},
      {"patchindex 5", 0, nullptr},  // keywords are case-sensitive: the line is skipped
      {"PatchIndex 5\nUniversal", 0, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Starts from fresh settings, so that no version or flag of the case before can decide this
    // one.
    GetPatchSettings() = PatchSettings();
    const InstallerStatus status = Parse(c.text);
    EXPECT_EQ(record.patchIndex, c.index);
    EXPECT_EQ(status.level, c.error ? 3 : 0) << S(status.text);
    if (c.error) {
      EXPECT_TRUE(Has(S(status.text), c.error)) << S(status.text);
      EXPECT_EQ(status.action.code, Action::kFromText);
    }
  }
  EXPECT_TRUE(record.universal);
  EXPECT_EQ(S(GetPatchSettings().sourceVersion), "Universal");

  // A stored 0 or 1 becomes 2 with "forceincremental"; a stored 4 stays.
  run.services.SetOption(kOptionForceIncremental, "1");
  // "PatchIndex 2" is stored as 2 - 1 = 1 and then raised to 2, while "PatchIndex 5" gives 4 and
  // is left alone.
  for (const auto& [text, index] : {std::pair{"Universal", 2}, std::pair{"PatchIndex 2", 2}, std::pair{"PatchIndex 5", 4}}) {
    Parse(text);
    EXPECT_EQ(record.patchIndex, index) << text;
  }
}

TEST_F(PatchCommands, TextsFlagsAndTheirExceptions) {
  // The text mixes the line ends "\r\n", "\r" and "\n" and has empty, blank and unknown lines,
  // none of which is an error. The s suffix keeps the zero byte in "Patch\0Version 9"; that line
  // is not taken for PatchVersion, so the value from the first line survives.
  ASSERT_EQ(Parse("PatchVersion 3.3.5a \r\nComponent base\rSourceVersion 3.3.5.11480\nTest\n"
                  "IgnoreBackupVkr\nFixFonts\nAllowPatchSplitting\nRepairlist anything\nStandaloneBundle x\n"
                  "DontRestartLauncher\nUnknownWord here\n\n \nPatch\0Version 9\n"s)
                .level,
            0);
  // Blanks at a line's end stay in its rest; every kind of line end reads the same.
  EXPECT_EQ(S(record.patchVersion), "3.3.5a ");
  EXPECT_EQ(S(record.component), "base");
  EXPECT_TRUE(record.shortcutName.empty());
  const PatchSettings& settings = GetPatchSettings();
  EXPECT_EQ(S(settings.sourceVersion), "3.3.5.11480");
  EXPECT_EQ(S(settings.targetVersion), "3.3.5.11723");
  EXPECT_TRUE(settings.ignoreBackupVkr && settings.fixFonts && settings.allowPatchSplitting);
  EXPECT_FALSE(settings.toolsPatch);
  EXPECT_FALSE(GetInstallerState().RestartLauncher);

  // ComponentPatch stores its word as the component and, for exactly "tools" in small letters,
  // also marks the patch as a tools patch.
  EXPECT_EQ(Parse("ComponentPatch tools\n").level, 0);
  EXPECT_TRUE(GetPatchSettings().toolsPatch);
  EXPECT_EQ(S(record.component), "tools");
  Parse("ComponentPatch TOOLS\n");
  EXPECT_FALSE(GetPatchSettings().toolsPatch);  // cleared at every file's start
  EXPECT_EQ(S(record.component), "TOOLS");
  // The flag is cleared when a parse begins, so each keyword has to set it on its own and cannot
  // profit from the one before.
  for (const char* flag : {"ToolsPatch", "ClosedBetaHack"}) {
    Parse(flag);
    EXPECT_TRUE(GetPatchSettings().toolsPatch) << flag;
  }

  // The two build numbers are stored for the component hvex-base2 and dropped for hvex-bin. In
  // both texts the Component line comes before them.
  Parse("Component hvex-bin\nDestBaseBuildNumber 12\nSourceBaseBuildNumber 11\n");
  EXPECT_TRUE(record.destBaseBuildNumber.empty() && record.sourceBaseBuildNumber.empty());
  Parse("Component hvex-base2\nDestBaseBuildNumber 12\nSourceBaseBuildNumber 11\n");
  EXPECT_EQ(S(record.destBaseBuildNumber), "12");
  EXPECT_EQ(S(record.sourceBaseBuildNumber), "11");
}

TEST_F(PatchCommands, LauncherLanguageAndProductCode) {
  // A launcher path loses its quotes and a leading "$(InstallPath)\" and is stored relative to the
  // game folder. Without quotes it ends at the first blank, so "--fast" is dropped; with quotes,
  // blanks belong to the name. Absolute paths, drive letters and ".." are refused and leave the
  // launcher empty. A language is cut to four letters before it is checked, so "deDEextra" passes
  // as deDE, while "en" is stored and then refused. Product codes of three and four letters pass
  // here, one of five does not.
  const struct {
    const char* text;
    const char* launcher;
    const char* language;
    const char* error;
  } cases[] = {
      {"SetLauncher \"$(InstallPath)\\Korrath Realms Launcher.app\"", "Korrath Realms Launcher.app", "", nullptr},
      {"SetLauncher $(InstallPath)\\Launcher.app", "Launcher.app", "", nullptr},
      {"SetLauncher Tools\\Launcher.app --fast", "Tools\\Launcher.app", "", nullptr},
      {"SetLauncher", "", "", nullptr},
      {"SetLauncher /Applications/Launcher.app", "", "", "must stay inside the game folder"},
      {"SetLauncher \"$(InstallPath)\\..\\Launcher.app\"", "", "", "must stay inside the game folder"},
      {"SetLauncher C:\\Launcher.exe", "", "", "must stay inside the game folder"},
      {"Language enGB", "", "enGB", nullptr},
      {"Language deDEextra", "", "deDE", nullptr},
      {"Language en", "", "en", "Locale code not recognized: \"en\". Contact technical support. (SetLanguage)"},
      {"Language", "", "", "Locale code not recognized: \"\"."},
      {"ProductCode Kor", "", "", nullptr},
      {"ProductCode KorT", "", "", nullptr},
      {"ProductCode Korra", "", "", "The product code of the patch is not valid. Contact technical support."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const InstallerStatus status = Parse(c.text);
    EXPECT_EQ(status.level, c.error ? 3 : 0) << S(status.text);
    if (c.error) {
      EXPECT_TRUE(Has(S(status.text), c.error)) << S(status.text);
    }
    EXPECT_EQ(S(record.launcherPath), c.launcher);
    EXPECT_EQ(S(record.language), c.language);
  }
  // After a failed line nothing later runs.
  Parse("Language x\nPatchVersion 9\n");
  // The PatchVersion line stands after the failed Language line, so an empty version shows that
  // reading stopped there.
  EXPECT_TRUE(record.patchVersion.empty());
}

TEST_F(PatchCommands, TargetVersionMustFitTheInstalledGeneration) {
  // The folder is of generation 3, so a target of 3.x passes and 2.4.3.8606 fails. "3.3" fails
  // although its first number fits. In the last case ToolsPatch follows a target that does not fit
  // and still excuses it, so the verdict can only fall after the later lines have been read.
  const struct {
    const char* text;
    bool passes;
  } cases[] = {
      {"TargetVersion 3.3.5.12340", true},
      {"TargetVersion 4.0.0.1", true},  // not tested
      {"TargetVersion 0.9.0.1", true},  // not tested
      {"TargetVersion 2.4.3.8606", false},
      {"PatchVersion 1", false},  // none at all
      {"TargetVersion 3.3", false},
      {"TargetVersion 2.4.3.8606\nToolsPatch", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The target version stays in the settings from one file to the next. Without this reset the
    // case that names none would be judged by the target of the case before it.
    GetPatchSettings() = PatchSettings();
    const InstallerStatus status = Parse(c.text, false);
    EXPECT_EQ(status.level, c.passes ? 0 : 3);
    if (!c.passes) {
      EXPECT_EQ(S(status.text), "Korrath Realms: version 3.0.0.8992 was expected.");
    }
  }
  // A target version of an earlier file still counts for a later one that names none.
  GetPatchSettings() = PatchSettings();
  EXPECT_EQ(Parse("TargetVersion 3.1.0.1", false).level, 0);
  EXPECT_EQ(Parse("PatchVersion 2", false).level, 0);
}

TEST_F(PatchCommands, FileAndProductConditions) {
  const struct {
    const char* text;
    const char* error;  // null: passes
    const char* source;
  } cases[] = {
      {"FileVersionEqualTo \"$(InstallPath)\\Korrath Realms.app\" 3.3.5.0 255.255.255.0", nullptr, "3.3.5.0"},
      {"FileVersionEqualTo $(InstallPath)\\Korrath\\..\\x 3.3.5.0 255.255.255.0", "must stay inside the game folder", ""},
      {"ProductVersionEqualTo \"Korrath Realms.app\" 3.3.5.010 0xFF.0xFF.0xFF.0xF", nullptr, "3.3.5.8"},
      {"FileVersionLessThan \"Korrath Realms.app\" 3.3.5.11480 255.255.255.65535",
       "Korrath Realms.app: version 3.3.5.11480 or older was expected, but the installed version is 3.3.5.11480.", "3.3.5.11480"},
      {"FileVersionLessThan \"Korrath Realms.app\" 3.3.5.11481 255.255.255.65535", nullptr, "3.3.5.11480"},
      {"FileVersionEqualTo \"Korrath Realms.app\" 3.3.6.0 255.255.255.65535",
       "Korrath Realms.app: version 3.3.6.0 was expected, but the installed version 3.3.5.11480 is older.", "3.3.5.11480"},
      {"FileVersionEqualTo \"$(InstallPath)\\Korrath Realms.app\" 3.3.4.0 255.255.255.65535",
       "Korrath Realms.app: version 3.3.4.0 was expected, but the installed version 3.3.5.11480 is newer.", "3.3.5.11480"},
      {"ProductVersionNotEqualTo \"Korrath Realms.app\" 3.3.5.1 255.255.255.65535", nullptr, "3.3.5.11480"},
      {"ProductVersionNotEqualTo \"Korrath Realms.app\" 3.0.0.0 255.0.0.0", "Korrath Realms.app: this patch does not apply to version 3.0.0.0.",
       "3.0.0.0"},
      {"FileVersionEqualTo \"Korrath Realms.app\" 3.3.5.0", "Unrecognized version parameters: \"\"Korrath Realms.app\" 3.3.5.0\"", ""},
      {"FileVersionEqualTo \"Korrath Realms.app 3.3.5.0 255.255.255.0", "Unrecognized version parameters", ""},
      {"FileVersionEqualTo \"Korrath Realms.app\" 3.x.5.0 255.255.255.0", "Unrecognized version parameters", ""},
      {"FileVersionEqualTo \"Korrath Realms.app\" 3.3.5.0 255.255.255.-1", "Unrecognized version parameters", ""},
      {"FileVersionEqualTo \"Korrath Realms.app\" 3.3.5.0 255.255.255.0x", "Unrecognized version parameters", ""},
      {"FileVersionEqualTo \"Korrath Realms.app\" 3.3.5.099999999999 255.255.255.65535", "Unrecognized version parameters", ""},
      {"FileVersionEqualTo Missing.app 1.0.0.0 255.255.255.65535", "Error reading \"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Emptied so that an empty source afterwards means this case recorded none, as when the
    // parameters cannot be read or the path is refused.
    GetPatchSettings().sourceVersion = "";
    const InstallerStatus status = Parse(c.text);
    EXPECT_EQ(status.level, c.error ? 3 : 0) << S(status.text);
    if (c.error) {
      EXPECT_TRUE(Has(S(status.text), c.error)) << S(status.text);
      EXPECT_EQ(status.action.code, Action::kFromText);
    }
    EXPECT_EQ(S(GetPatchSettings().sourceVersion), c.source);
  }
  // The unreadable bundle is named by its full path, with "/" separators.
  const InstallerStatus missing = Parse("FileVersionEqualTo Missing.app 1.0.0.0 255.255.255.65535");
  EXPECT_EQ(S(missing.text), "Error reading \"" + game.Root() + "/Missing.app\". Contact technical support. (CompareVersion)");

  // A source version named before a condition is replaced by it; one named after it wins.
  Parse("SourceVersion 1.0\nFileVersionLessThan \"Korrath Realms.app\" 4.0.0.0 255.255.255.65535\n");
  EXPECT_EQ(S(GetPatchSettings().sourceVersion), "3.3.5.11480");
  Parse("FileVersionLessThan \"Korrath Realms.app\" 4.0.0.0 255.255.255.65535\nSourceVersion 1.0\n");
  EXPECT_EQ(S(GetPatchSettings().sourceVersion), "1.0");
}

TEST_F(PatchCommands, ConditionPathsThroughLinksOutOfTheGame) {
  // copy_file creates no folders, so the bundle's folders have to exist first.
  std::filesystem::create_directories(game.Temp() / "Elsewhere/Korrath Realms.app/Contents");
  // The bundle outside carries the same version as the game's own. The condition would therefore
  // hold if the link were followed, and the refusal can only come from where the path leads.
  std::filesystem::copy_file(game / "Korrath Realms.app\\Contents\\Info.plist",
                             game.Temp() / "Elsewhere/Korrath Realms.app/Contents/Info.plist");
  std::filesystem::create_directory_symlink(game.Temp() / "Elsewhere", game / "Linked");
  std::filesystem::create_directory_symlink(game.Root(), game / "Self");
  // The command writes "linked" for the folder "Linked", so the link is found without regard to
  // case and the check applies to what it really points at. The message keeps the spelling of the
  // command but shows "/" as separator.
  const InstallerStatus outside = Parse("FileVersionEqualTo \"linked\\Korrath Realms.app\" 3.3.5.11480 255.255.255.65535");
  EXPECT_EQ(outside.level, 3);
  EXPECT_TRUE(Has(S(outside.text), "Path \"linked/Korrath Realms.app\" in patch.cmd must stay inside the game folder."))
      << S(outside.text);
  // A link that stays inside the game folder is followed.
  const InstallerStatus inside = Parse("FileVersionEqualTo \"self\\Korrath Realms.app\" 3.3.5.11480 255.255.255.65535");
  EXPECT_EQ(inside.level, 0) << S(inside.text);
}

TEST_F(PatchCommands, ComponentConditions) {
  // The message when a component's version cannot be had. It names the game folder with a closing
  // "/" and not the component, so components that are not installed and one with an unreadable
  // version give the same text.
  const std::string shown = "Error reading \"" + game.Root() + "/\". Contact technical support. (CompareVersion)";
  const struct {
    const char* text;
    std::string error;  // empty: passes
  } cases[] = {
      {"ComponentVersionEqualTo Kor.enUS 3.3.5.11480", ""},
      {"ComponentVersionEqualTo \"Kor.enUS\" 11480", ""},
      {"ComponentVersionLessThan Kor.enUS 3.3.5.11480", install + ": version 11480.0.0.0 or older was expected, but the installed version is 11480.0.0.0."},
      {"ComponentVersionNotEqualTo Kor.Game 3.3.5.11479", ""},
      {"ComponentVersionLessThan Abc.Defg 1.0.0.5", ""},  // named by no blueprint: compared as 0
      {"ComponentVersionEqualTo Kor.{Platform} 1.0.0.5",
       install + ": version 5.0.0.0 was expected, but the installed version 0.0.0.0 is older."},  // Kor has no "Mac"
      {"ComponentVersionEqualTo Tool.{Platform} 1.0.0.0", shown},  // known, not installed
      {"ComponentVersionEqualTo Kor.frFR 1.0.0.0", shown},
      {"ComponentVersionEqualTo Kor.deDE 1.0.0.0", shown},  // its record's version is no number
      {"ComponentVersionEqualTo Kor.enUS", "Unrecognized version parameters: \"Kor.enUS\"."},
      {"ComponentVersionEqualTo \"\" 1.0.0.1", "Unrecognized version parameters"},
      {"ComponentVersionEqualTo Kor 1.0.0.1", "Unrecognized version parameters"},
      {"ComponentVersionEqualTo Kor.enUS 1.0.0.x", "Unrecognized version parameters"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const InstallerStatus status = Parse(c.text);
    EXPECT_EQ(status.level, c.error.empty() ? 0 : 3) << S(status.text);
    // The error is a std::string here because some texts are built from the game's path at run
    // time, so an empty text and not a null pointer stands for a pass.
    if (!c.error.empty()) {
      EXPECT_TRUE(Has(S(status.text), c.error)) << S(status.text);
    }
  }
}

TEST_F(PatchCommands, ReadFromTheArchiveOrTheExternalFile) {
  // These cases call ParsePatchCommands directly, without Parse and the target version it puts in
  // front, so the command texts bring their own.
  const std::string archivePath = game.Temp() / "patch.VKR";
  ASSERT_TRUE(QuorvaneTest::MakeArchive(archivePath, {{"patch.cmd", "TargetVersion 3.0.0.1\r\nPatchVersion 7\r\n"}}));
  ASSERT_TRUE(QuorvaneTest::MakeArchive(game.Temp() / "empty.VKR", {{"readme.txt", "nothing"}}));
  Quorvane::Vakra::Archive* archive = nullptr;
  Quorvane::Vakra::Archive* empty = nullptr;
  ASSERT_TRUE(ZFileOpenArchive(archivePath.c_str(), 1000, 0, &archive));
  ASSERT_TRUE(ZFileOpenArchive((game.Temp() / "empty.VKR").c_str(), 1000, 0, &empty));
  EXPECT_EQ(ParsePatchCommands(install.c_str(), archive, record).level, 0);
  EXPECT_EQ(S(record.patchVersion), "7");

  // An archive without patch.cmd is an error and not an empty set of commands, and the message
  // names the file that was looked for.
  const InstallerStatus missing = ParsePatchCommands(install.c_str(), empty, record);
  EXPECT_EQ(missing.level, 3);
  EXPECT_TRUE(Has(S(missing.text), "patch.cmd")) << S(missing.text);
  EXPECT_TRUE(Has(S(missing.text), "(VKRFile::OpenFromArchive)")) << S(missing.text);

  // The option's file is read in place of any archive's.
  const std::string external = game.Temp() / "external.cmd";
  QuorvaneTest::WriteWholeFile(external, "TargetVersion 3.0.0.1\nPatchVersion external\n");
  run.services.SetOption(kOptionExternalPatchCmd, external);
  // The archive passed here has no patch.cmd, so success shows that it was not needed. The record
  // still held "7" from the first call, and the external file's version replaces it.
  EXPECT_EQ(ParsePatchCommands(install.c_str(), empty, record).level, 0);
  EXPECT_EQ(S(record.patchVersion), "external");
  run.services.SetOption(kOptionExternalPatchCmd, external + ".missing");
  // The archive passed here does hold a valid patch.cmd. The call fails all the same: once the
  // option names a file, a missing one is an error and the archive is no fallback.
  EXPECT_EQ(ParsePatchCommands(install.c_str(), archive, record).level, 3);
  ZFileCloseArchive(archive);
  ZFileCloseArchive(empty);
}

}  // namespace
