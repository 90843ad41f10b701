// The installer's built-in messages: every message key its sources use has one, each fits its key
// as a format, and the installation data's localization still overrides them.
#include "ScriptModel/BuiltInMessages.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "ScriptModel/LocalizedText.h"
#include "ScriptModel/SymbolTables.h"
#include "support/SourceFiles.h"

namespace {

// Names in braces that are not messages: product data, script symbols, page values and media
// tables, which other tables expand.
const std::set<std::string> kOtherTables = {
    "%s", "AddRemoveProgramsKey", "AppendToInstallLocation", "ApplicationName", "BaseInstallRegistryFlags",
    "BaseInstallRegistryKey", "BaseUninstallRegistryKey", "BootstrapEXE", "BootstrapPath", "Bundle", "CD%d",
    "DisplayProductName", "DisplayedInstallerVersion", "InstallerFileListPath", "Intel_SuggestedMHz",
    "InternalArchive", "LDAP", "LanguageCode", "LocCode", "LogFileName", "MacOS_BaseInstallLocation",
    "MacOS_InstallerData", "MacOS_SuggestedRAM", "OS", "OriginalInstallPath", "OriginalInstallPathRegistryKey",
    "OverrideTitle", "Platform", "Pretty_%s", "Pretty_<code>", "ProductCode", "ProductLocaleCode", "ProductName",
    "ProductTypeCode", "PublicKey", "RequiredSpace", "StartMenuShortcutName", "SuggestedRAM", "UIRequiredSpace",
};
// Keys looked up only when the localization defines them; else the program's own text stands (the
// menu titles, the request for a disc that is a drive).
bool OnlyWhenDefined(const std::string& key) { return key.rfind("Mac_Menu", 0) == 0 || key == "PleaseInsertUSB%s"; }

// Every "{Name}" inside a string literal of the sources below the folder, with a file that holds it.
std::map<std::string, std::string> KeysInSources(const std::string& folder) {
  std::map<std::string, std::string> keys;
  for (const auto& [path, source] : QuorvaneTest::ReadSourceFiles(folder)) {
    for (size_t open = source.find('"'); open != std::string::npos;) {
      size_t close = open + 1;
      while (close < source.size() && source[close] != '"' && source[close] != '\n') close += source[close] == '\\' ? 2 : 1;
      if (close >= source.size()) break;
      const std::string literal = source.substr(open + 1, close - open - 1);
      for (size_t brace = literal.find('{'); brace != std::string::npos; brace = literal.find('{', brace + 1)) {
        const size_t end = literal.find_first_of("{}\" ", brace + 1);
        if (end == std::string::npos || literal[end] != '}' || end == brace + 1) continue;
        keys.emplace(literal.substr(brace + 1, end - brace - 1), path);
      }
      open = source.find('"', close + 1);
    }
  }
  return keys;
}

// The localization emptied for the test and put back after it.
class BuiltInMessages : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const auto& [name, value] : GetInstallerLocalization().CurrentValues()) saved_[name.c_str()] = value.c_str();
    GetInstallerLocalization().Clear();
  }
  void TearDown() override {
    GetInstallerLocalization().Clear();
    for (const auto& [name, value] : saved_) GetInstallerLocalization().Define(name.c_str(), value.c_str());
  }

 private:
  std::map<std::string, std::string> saved_;
};

TEST_F(BuiltInMessages, EveryKeyTheInstallerUsesHasOne) {
  const auto keys = KeysInSources(std::string(QV_TEST_SOURCE_DIR) + "/../Installer/Source");
  ASSERT_GT(keys.size(), 100u);
  std::string missing;
  for (const auto& [key, file] : keys) {
    if (kOtherTables.count(key) != 0 || OnlyWhenDefined(key)) continue;
    if (FindBuiltInMessage(key.c_str()) == nullptr) missing += key + " (" + file + ")\n";
  }
  // Keys made at run time rather than written in braces.
  for (const char* key : {"UnknownExtension"}) {
    if (FindBuiltInMessage(key) == nullptr) missing += std::string(key) + "\n";
  }
  EXPECT_EQ(missing, "");
}

// Each text holds the conversions of its key, so the checked formatter uses it; a localized text
// that does not fit gives way to it, one that fits wins, and a key without one still shows.
TEST_F(BuiltInMessages, EachFitsItsKeyAndTheLocalizationOverridesIt) {
  size_t count = 0;
  const BuiltInMessage* messages = ::BuiltInMessages(&count);
  for (size_t i = 0; i < count; ++i) {
    EXPECT_EQ(LocalizeFormat(("{" + std::string(messages[i].key) + "}").c_str()), messages[i].text) << messages[i].key;
  }
  EXPECT_EQ(FormatLocalizedText("{Error%dClosing%s}", 5, "a.txt"), "Error 5 closing \"a.txt\".");
  GetInstallerLocalization().Define("Error%dClosing%s", "%s: %d");
  EXPECT_EQ(FormatLocalizedText("{Error%dClosing%s}", 5, "a.txt"), "Error 5 closing \"a.txt\".");
  GetInstallerLocalization().Clear();
  GetInstallerLocalization().Define("Error%dClosing%s", "Fehler %d beim Schliessen von %s");
  EXPECT_EQ(FormatLocalizedText("{Error%dClosing%s}", 5, "a.txt"), "Fehler 5 beim Schliessen von a.txt");
  EXPECT_EQ(FormatLocalizedText("{NoSuchKey%d}", 7), "<NoSuchKey7>");
}

}  // namespace
