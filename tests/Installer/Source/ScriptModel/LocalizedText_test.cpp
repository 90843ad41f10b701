/*
 * Checks how a text that names localization keys in braces becomes a finished string: the key's
 * text is looked up first, and the arguments are printed into it afterwards. The tests share one
 * table, reached through GetInstallerLocalization, which the fixture empties before and after each
 * test so that no definition leaks into the next. When a stored text's conversions do not fit the
 * arguments, the result has to come from somewhere else than that text.
 */
#include "ScriptModel/LocalizedText.h"

#include <gtest/gtest.h>

#include <string>

#include "ScriptModel/SymbolTables.h"

namespace {

class LocalizedTextTest : public ::testing::Test {
 protected:
  void SetUp() override { GetInstallerLocalization().Clear(); }
  void TearDown() override { GetInstallerLocalization().Clear(); }
  static void Localize(const char* name, const char* value) { GetInstallerLocalization().Define(name, value); }
};

TEST_F(LocalizedTextTest, KeysAreLocalizedThenArgumentsPrinted) {
  Localize("Error%dClosing%s", "Error %d while closing %s.");
  Localize("ContactTechSupport", "Call us.");
  EXPECT_EQ(FormatLocalizedText("{Error%dClosing%s} {ContactTechSupport} (X::Y)", 5, "a.VKR"),
            "Error 5 while closing a.VKR. Call us. (X::Y)");
  // Arguments are printed, never expanded.
  EXPECT_EQ(FormatLocalizedText("{Error%dClosing%s}", 1, "{ContactTechSupport}"), "Error 1 while closing {ContactTechSupport}.");
}

TEST_F(LocalizedTextTest, UndefinedKeyTakesTheBuiltInTextWithItsArguments) {
  // The built-in text puts quotes around the name and has no "while", so the result shows which of
  // the two texts was used.
  EXPECT_EQ(FormatLocalizedText("{Error%dClosing%s}", 5, "name"), "Error 5 closing \"name\".");
}

TEST_F(LocalizedTextTest, TextWhoseConversionsDoNotMatchGivesWayToTheBuiltInText) {
  struct Case {
    const char* localized;
    const char* shown;
  };
  const Case cases[] = {
      {"Closing %s failed with %d", "Error 5 closing \"name\"."},  // order swapped
      {"Error %d", "Error 5 closing \"name\"."},                // one missing
      {"Error %d closing %s at %p", "Error 5 closing \"name\"."},   // one extra
      {"Error %d closing %n%s", "Error 5 closing \"name\"."},       // %n is never used
      {"Error %1$d closing %2$s", "Error 5 closing \"name\"."},     // positional
      {"Error %ld closing %s", "Error 5 closing \"name\"."},        // wrong width
      {"Error %i, 100%% sure, closing %.20s", "Error 5, 100% sure, closing name"},  // equivalent
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.localized);
    // Emptied for each case, so the text of the previous case cannot decide the result.
    GetInstallerLocalization().Clear();
    Localize("Error%dClosing%s", c.localized);
    EXPECT_EQ(FormatLocalizedText("{Error%dClosing%s}", 5, "name"), c.shown);
  }
}

TEST_F(LocalizedTextTest, OutputIsCutAt4095) {
  std::string longText(6000, 'y');
  Localize("Long", longText.c_str());
  EXPECT_EQ(FormatLocalizedText("{Long}").size(), 4095u);
}

TEST_F(LocalizedTextTest, SizesAndPrettyNames) {
  Localize("%.1fGB", "%.1f GB");
  Localize("%.1fMB", "%.1f MB");
  // 999999999 bytes is still below the switch to GB, and its 999.999999 MB rounds up to 1000.0.
  // One byte more gives 1.0 GB, so the units are powers of ten.
  EXPECT_EQ(FormatSize(999999999, false), "1000.0 MB");
  EXPECT_EQ(FormatSize(1000000000, false), "1.0 GB");
  EXPECT_EQ(FormatSize(5000000000ull, false), "5.0 GB");
  EXPECT_EQ(FormatSize(0, true), "--");
  EXPECT_EQ(FormatSize(0, false), "0.0 MB");

  Localize("Pretty_enUS", "English 100%%");
  EXPECT_EQ(GetPrettyName("enUS"), "English 100%");
  EXPECT_EQ(GetPrettyName("frFR"), "<Pretty_frFR>");
  Localize("Pretty_bad", "Oops %s");  // a display name must hold no conversion
  EXPECT_EQ(GetPrettyName("bad"), "{Pretty_bad}");
}

TEST_F(LocalizedTextTest, RunTimeFormatWithOneText) {
  Localize("Copying%s", "Copying %s...");
  EXPECT_EQ(FormatLocalizedWithText("{Copying%s}", "a.txt"), "Copying a.txt...");
  // The undefined key becomes its name in angle brackets; that text holds no conversion, so the
  // argument is dropped.
  EXPECT_EQ(FormatLocalizedWithText("{Plain}", "a.txt"), "<Plain>");
  EXPECT_EQ(FormatLocalizedWithText("%d of %s", "a.txt"), "%d of %s");  // not printed unchecked
}

}  // namespace
