/*
 * Checks how conflict and uninstall keywords are parsed and what the parsed values then decide.
 * ReplaceFile turns a conflict strategy into an ok, warning or error status; an uninstall type is
 * validated for files and folders and written out as attribute text. Refusals come back as
 * statuses, so the tests compare levels and texts. The uninstall test carries one object from step
 * to step, so its order matters.
 */
#include "ConflictManager/ConflictResolution.h"

#include <gtest/gtest.h>

#include "ConflictManager/UninstallInfo.h"
#include "support/InstallerTestRun.h"

namespace {

TEST(ConflictResolution, ParsesKeywordAndText) {
  QuorvaneTest::InstallerTestRun run;
  struct Case {
    const char* value;
    int32_t strategy;
    const char* text;
    bool ok;
  };
  // Text begins after the first slash and ends at the next one, so "warn/first/second" gives
  // "first". Keywords are matched by case, which is why "Replace" fails.
  const Case cases[] = {
      {"replace", ConflictResolution::kReplace, "", true},
      {"warn/Careful now", ConflictResolution::kWarn, "Careful now", true},
      {"warn/first/second", ConflictResolution::kWarn, "first", true},
      {"overlay_folders", ConflictResolution::kOverlayFolders, "", true},
      {"already_installed/Have it", ConflictResolution::kAlreadyInstalled, "Have it", true},
      {"Replace", ConflictResolution::kWarn, "", false},
  };
  for (const Case& item : cases) {
    // Starts as kReplace so the failing row can show that Parse itself falls back to kWarn rather
    // than leaving the old strategy.
    ConflictResolution resolution(ConflictResolution::kReplace);
    const InstallerStatus status = resolution.Parse(item.value);
    EXPECT_EQ(resolution.strategy, item.strategy) << item.value;
    EXPECT_EQ(std::string(resolution.text.c_str()), item.text) << item.value;
    EXPECT_EQ(status.level == InstallerStatus::kOk, item.ok) << item.value;
    if (!item.ok) {
      // The quoted word is fixed and fits only the one failing row; another failing row would need
      // its own word here.
      EXPECT_NE(std::string(status.text.c_str()).find("\"Replace\""), std::string::npos) << status.text;
      EXPECT_EQ(status.action.code, Action::kFromText);
    }
  }
}

TEST(ConflictResolution, ReplaceFileOrder) {
  QuorvaneTest::InstallerTestRun run;
  // Already installed comes before the read-only test.
  const InstallerStatus installed = ConflictResolution(ConflictResolution::kAlreadyInstalled).ReplaceFile("\\g\\a.dat", true);
  // The read-only refusal is an error too, so the level alone could not tell which test answered
  // first.
  EXPECT_EQ(installed.level, InstallerStatus::kError);
  EXPECT_EQ(installed.action.code, Action::kFileError);
  EXPECT_NE(std::string(installed.text.c_str()).find("Quorvane Updater"), std::string::npos) << installed.text;
  // The file is not read-only here, so the error comes from the strategy, which is refused for a
  // file.
  EXPECT_EQ(ConflictResolution(ConflictResolution::kOverlayFolders).ReplaceFile("\\g\\a.dat", false).level, InstallerStatus::kError);
  const InstallerStatus readOnly = ConflictResolution(ConflictResolution::kReplace).ReplaceFile("\\g\\a.dat", true);
  EXPECT_EQ(readOnly.level, InstallerStatus::kError);
  EXPECT_NE(std::string(readOnly.text.c_str()).find("/g/a.dat"), std::string::npos) << readOnly.text;
  EXPECT_EQ(ConflictResolution(ConflictResolution::kReplace).ReplaceFile("\\g\\a.dat", false).level, InstallerStatus::kOk);
  // A resolution built without arguments warns; once its text is set, that text becomes the
  // warning's message.
  ConflictResolution warn;
  const InstallerStatus warning = warn.ReplaceFile("\\g\\a.dat", false);
  EXPECT_EQ(warning.level, InstallerStatus::kWarning);
  warn.text = "own text";
  EXPECT_EQ(std::string(warn.ReplaceFile("\\g\\a.dat", false).text.c_str()), "own text");
}

TEST(UninstallInfo, TypesValidationAndAttributes) {
  QuorvaneTest::InstallerTestRun run;
  UninstallInfo info;
  EXPECT_EQ(info.SetUninstallType("recursive").level, InstallerStatus::kOk);
  EXPECT_EQ(info.type, UninstallInfo::kRecursive);
  EXPECT_EQ(info.ValidateForFile().level, InstallerStatus::kError);
  EXPECT_EQ(info.ValidateForFolder().level, InstallerStatus::kOk);
  EXPECT_EQ(std::string(info.GetXMLAttributes().c_str()), "type=\"recursive\"");
  info.option_message = "Remove saved games?";
  EXPECT_EQ(std::string(info.GetXMLAttributes().c_str()), "type=\"recursive\" option_message=\"Remove saved games?\"");
  info.option_message = "Remove \"saved\" <games> & more?";
  EXPECT_EQ(std::string(info.GetXMLAttributes().c_str()),
            "type=\"recursive\" option_message=\"Remove &quot;saved&quot; &lt;games&gt; &amp; more?\"");
  // Case counts here as well, and a refused word resets the type from kRecursive to kNormal. The
  // option message stays, which sets up the two failing validations below.
  const InstallerStatus unknown = info.SetUninstallType("Skip");
  EXPECT_EQ(unknown.level, InstallerStatus::kError);
  EXPECT_EQ(info.type, UninstallInfo::kNormal);
  EXPECT_NE(std::string(unknown.text.c_str()).find("\"Skip\""), std::string::npos);
  EXPECT_EQ(info.ValidateForFolder().level, InstallerStatus::kError);  // a message without recursive
  EXPECT_EQ(info.ValidateForFile().level, InstallerStatus::kError);
  info.option_message.clear();
  info.SetUninstallType("skip");
  EXPECT_FALSE(info.IsRecorded());
  EXPECT_EQ(std::string(info.GetXMLAttributes().c_str()), "type=\"skip\"");
  EXPECT_EQ(std::string(DeferredUninstallInfo.GetXMLAttributes().c_str()), "type=\"defer\"");
  EXPECT_EQ(std::string(DefaultUninstallInfo.GetXMLAttributes().c_str()), "");
}

}  // namespace
