// The status texts: the shipped data files (every key in every language, formats that fit
// their callers), the choice of language, look-ups, and what a damaged data file leaves.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "Downloader/StringTable.h"
#include "support/TempDir.h"

using namespace QuorvaneTest;
using namespace Downloader;

namespace {

// Every key of the downloader's texts.
const std::vector<std::string> kKeys = {
    "AboutXHours", "AboutXMinutes", "AdvancedOptions", "AdvancedOptionsMenu", "AlertAlreadyRunningURL",
    "AlertConnectionLost", "AlertConnectionLostURL", "AlertCouldNotInitializeStorageURL",
    "AlertDataVerificationError", "AlertDataVerificationErrorURL", "AlertDownloadExpiredURL",
    "AlertDownloadNotAuthorizedURL", "AlertDownloaderCorrupted", "AlertDownloaderCorruptedURL",
    "AlertFirewall", "AlertFirewallURL", "AlertIncompatibleNetworkCard",
    "AlertIncompatibleNetworkCardPeerToPeerDisabled", "AlertIncompatibleNetworkCardPeerToPeerEnabled",
    "AlertIncompatibleNetworkCardURL", "AlertInsufficientSpace", "AlertInsufficientSpaceURL",
    "AlertInvalidDestinationURL", "AlertListeningPort", "AlertListeningPortURL", "AlertNoDirectDownload",
    "AlertNoDirectDownloadURL", "AlertNone", "AlertPeerToPeerDisabled", "AlertPeerToPeerDisabledURL",
    "AlertProblemsSaving", "AlertProblemsSavingURL", "AlertTrackerError", "AlertTrackerErrorURL",
    "AlertTrackerNotResponding", "AlertTrackerNotRespondingURL", "AlreadyRunning", "AutomaticApplyPatch",
    "AutomaticApplyPatchInfo", "BackgroundTitle", "BadDataFromTracker", "BadDriver", "Bytes", "Calculating",
    "Cancel", "CancelDownloading", "CancelMac", "CheckingExisting", "ChooseDestinationDirectory",
    "ClickHereHavingProblems", "ClickHereMoreInfo", "Close", "Closing", "ColumnBadPieces", "ColumnChoked",
    "ColumnConnection", "ColumnDone", "ColumnDownActive", "ColumnDownRate", "ColumnDownTotal",
    "ColumnInterested", "ColumnLocal", "ColumnPeerID", "ColumnQueued", "ColumnTime", "ColumnUpActive",
    "ColumnUpRate", "ColumnUpTotal", "Completed", "CompletedInfo", "ConnectionInfo", "ConnectionInfoTitle",
    "ConnectionLost", "CopyMsgCopied", "CopyMsgOf", "CopyrightInfo", "CouldNotConnectToTracker",
    "CouldNotInitializeStorage", "CouldNotStartServer", "CouldNotWriteStorage", "CouldnotConnectHeader",
    "CouldnotConnectMessage", "DataCorruptedOnDisk", "Day", "Days", "DetectedCard", "DisablePeerToPeer",
    "DoesntReplyLauncher", "DownloadComplete", "DownloadCompletedIn", "DownloadExpired", "DownloadFromParent",
    "DownloadFromParentVS2", "DownloadHashInfo", "DownloadNotAuthorized", "DownloadRate", "DownloadRateInfo",
    "DownloadSpeed", "DownloadSpeedFast", "DownloadSpeedNormal", "DownloadSpeedSlow", "DownloadTimeInfo",
    "Downloaded", "DownloadedInfo", "DownloadedInfo2", "Downloading", "DriverDate", "EnableSafeMode", "Error",
    "ErrorTitle", "EstimatedTimeInfo", "EstimatedTimeLeft", "FAQURL", "FailToLaunch", "Failed", "Finished",
    "FinishedMac", "FirewallMessage", "FirewallURL", "GetPieceFailedHashCheck", "Gigabytes",
    "HTTPDirectDownload", "HelpLabel", "Hour", "Hours", "IOError", "IOError2", "Initializing", "InstallMac",
    "InsufficientSpace", "InsufficientSpaceFree", "InsufficientSpaceFree2", "InvalidPath",
    "InvalidResponseData", "KeyDoesNotMatch", "Kilobytes", "LegalFAQURL", "LegalLink", "LegalWarning",
    "LessThan2Minutes", "LicenseAccept", "LicenseDecline", "LicenseWindowTitle", "LocalAddressInfo", "Log",
    "Megabytes", "MenuAboutDownloader", "MenuAdvanced", "MenuBringAllToFront", "MenuClose",
    "MenuConnectionInfo", "MenuCopy", "MenuCut", "MenuDelete", "MenuEdit", "MenuExit", "MenuFile", "MenuHelp",
    "MenuHideDownloader", "MenuHideOthers", "MenuLog", "MenuMinimize", "MenuPaste", "MenuPreferences",
    "MenuQuitDownloader", "MenuRedo", "MenuSelectAll", "MenuServices", "MenuShowAll", "MenuShowFolder",
    "MenuShowInFinder", "MenuTechSupportPage", "MenuUndo", "MenuView", "MenuWindow", "MenuZoom", "Minute",
    "Minutes", "MoreInfo", "MustBeAdmin", "NetworkCardDriverLink", "NewVersion", "NoBgDownload", "NoDownload",
    "NoError", "OK", "PatchMac", "Pause", "PeerIDInfo", "PieceFailedHashCheck", "PortLabel",
    "PreferencesEnableBackgroundDownloadingCheckbox", "PreferencesEnableBackgroundDownloadingInfo",
    "PreferencesEnableBackgroundDownloadingInfoVS2", "PreferencesEnableBackgroundDownloadingURL",
    "PreferencesEnableFullSpeed", "PreferencesEnableFullSpeedInfo", "PreferencesEnableFullSpeedURL",
    "PreferencesEnablePeerCheckbox", "PreferencesEnablePeerInfo", "PreferencesEnablePeerURL",
    "PreferencesWindowTitle", "PublicAddressInfo", "Quit", "ReconnectedToTracker", "RestoreDefaults", "Resume",
    "SafeMode", "SafeModeWarning", "SaveButton", "SavePrompt", "Second", "Seconds", "SoftwareUpdate",
    "SystemRequired", "TechSupportBackgroundLink", "TechSupportLink", "Title", "TransferRateInfo",
    "TransferredInfo", "UnitsPerSecond", "UnknownError", "UnknownWarning", "UpdaterTitle", "UploadRate",
    "UploadRateInfo", "Uploaded", "UploadedInfo", "Verifying", "Waiting", "Warning", "KorTitle"
};

// Tells which texts must be web addresses: keys ending in URL, and three links named without that
// ending. The size test has to come first, because for a short key such as "OK" size() - 3 wraps
// around and compare would throw.
bool IsAddressKey(const std::string& key) {
  return (key.size() > 3 && key.compare(key.size() - 3, 3, "URL") == 0) || key == "TechSupportLink" ||
         key == "TechSupportBackgroundLink" || key == "NetworkCardDriverLink";
}

// Reads one column's map directly, so the table's current language plays no part. A missing key
// comes back as "<missing>", not in the braces that Lookup would give, so a test can tell it from
// a real text.
std::string Text(const StringTable& table, int column, const std::string& key) {
  const auto& map = table.Column(column);
  const auto found = map.find(Quorvane::STL::String(key.c_str()));
  return found == map.end() ? "<missing>" : found->second.c_str();
}

// The position of a code in kStringLanguages is also its column number in the table. A code that
// is not listed gives -1, which is no column, so the tests must pass Text only codes from the
// list.
int ColumnOf(const char* code) {
  for (int column = 0; column < kStringLanguageCount; ++column)
    if (std::string(kStringLanguages[column]) == code) return column;
  return -1;
}

}  // namespace

TEST(StringTable, EveryLanguageHoldsEveryKey) {
  // Stops the test here when the folder is not found; otherwise the loops below would report a
  // failure for each key of each language and hide the one cause.
  ASSERT_FALSE(FindStringsFolder().empty()) << "the build copies Resources/Strings next to the programs";
  const StringTable& table = GetStringTable();
  // Pins the list itself, so that a key dropped from both kKeys and the data files is still
  // noticed. Adding a text means changing this number, kKeys and the file of each language
  // together.
  EXPECT_EQ(kKeys.size(), 232u);
  for (int column = 0; column < kStringLanguageCount; ++column) {
    SCOPED_TRACE(kStringLanguages[column]);
    // Equal sizes plus every key found below mean the two sets are the same. A key listed twice in
    // kKeys would fail here as well, since the map holds it once.
    EXPECT_EQ(table.Column(column).size(), kKeys.size());  // nothing more, so no line was misread
    for (const std::string& key : kKeys) {
      const std::string text = Text(table, column, key);
      EXPECT_NE(text, "<missing>") << key;
      EXPECT_FALSE(text.empty()) << key;
      if (IsAddressKey(key)) {
        EXPECT_EQ(text.rfind("https://", 0), 0u) << key << ": " << text;
      }
    }
  }
}

// Czech has a column of its own but its texts are the English ones, addresses included.
// Translating even one of them has to go along with a change to this test.
TEST(StringTable, CzechIsEnglishAndBritishDiffersOnlyInAddresses) {
  const StringTable& table = GetStringTable();
  const int english = ColumnOf("enUS"), czech = ColumnOf("csCZ"), british = ColumnOf("enGB");
  for (const std::string& key : kKeys) {
    SCOPED_TRACE(key);
    EXPECT_EQ(Text(table, czech, key), Text(table, english, key));
    if (IsAddressKey(key)) {
      // A British address that was missing would pass here, because "<missing>" also differs from
      // the English text; EveryLanguageHoldsEveryKey is the test that catches that.
      EXPECT_NE(Text(table, british, key), Text(table, english, key));
    } else {
      EXPECT_EQ(Text(table, british, key), Text(table, english, key));
    }
  }
}

TEST(StringTable, TheGivenRowsOfEachLanguage) {
  struct Row {
    const char* code;
    const char* key;
    const char* text;
  };
  // Samples compared byte for byte, so blanks count: Korean has none before KB, and MustBeAdmin
  // has two between its sentences. Sizes take %s because the number arrives already formatted, and
  // %d%% prints a percentage such as 50%. In menu texts & marks the shortcut letter, which Korean
  // and Chinese put in parentheses after a bar.
  const Row rows[] = {
      {"enUS", "Bytes", "%s bytes"},         {"deDE", "Bytes", "%s Bytes"},       {"frFR", "Bytes", "%s octets"},
      {"koKR", "Bytes", "%s바이트"},          {"zhTW", "Bytes", "%s bytes"},       {"enUS", "Kilobytes", "%s KB"},
      {"deDE", "Kilobytes", "%s KB"},        {"frFR", "Kilobytes", "%s Ko"},      {"koKR", "Kilobytes", "%sKB"},
      {"zhTW", "Kilobytes", "%s KB"},        {"enUS", "Second", "s"},             {"deDE", "Second", "Sek."},
      {"frFR", "Second", "s"},               {"koKR", "Second", "초"},            {"zhTW", "Second", "秒"},
      {"enUS", "AboutXHours", "About %d hours"},   {"deDE", "AboutXHours", "Ca. %d Stunden"},
      {"frFR", "AboutXHours", "Environ %d heures"}, {"koKR", "AboutXHours", "약 %d시간"},
      {"zhTW", "AboutXHours", "大約%d小時"},  {"enUS", "MenuExit", "E&xit"},      {"deDE", "MenuExit", "Beende&n"},
      {"frFR", "MenuExit", "Quitter"},       {"koKR", "MenuExit", "종료|(&X)"},    {"zhTW", "MenuExit", "結束|(&X)"},
      {"enUS", "Cancel", "&Cancel"},         {"deDE", "Cancel", "&Abbrechen"},    {"frFR", "Cancel", "Annuler"},
      {"koKR", "Cancel", "취소(&C)"},        {"zhTW", "Cancel", "取消(&C)"},
      {"enUS", "MustBeAdmin",
       "This download requires administrator rights.  Please use an administrator account and try again."},
      {"enUS", "Initializing", "Initializing \"%s\"..."},
      {"enUS", "InsufficientSpaceFree2",
       "There is not enough disk space to complete the download. Please make an additional %s available on your "
       "hard disk and try again."},
      {"enUS", "CompletedInfo", "Completed: %s of %s (%d%%)"},
      {"enUS", "ErrorTitle", "An error occurred while trying to download %s."},
  };
  const StringTable& table = GetStringTable();
  for (const Row& row : rows) EXPECT_EQ(Text(table, ColumnOf(row.code), row.key), row.text) << row.code << " " << row.key;
}

// Format answers with the key in braces when a text's conversions do not match the arguments, so
// getting anything else back proves the fit. The wording of the result is not checked here. A
// caller that starts to pass other arguments needs its key moved to the matching group.
TEST(StringTable, FormatsFitWhatTheirCallersPassInEveryLanguage) {
  // The keys the status texts and the controller format, with the arguments they pass.
  const char* oneText[] = {"Initializing", "CheckingExisting", "Downloading", "DownloadComplete", "Failed",
                           "ErrorTitle", "SavePrompt",
                           "InsufficientSpaceFree2", "Bytes", "Kilobytes", "Megabytes", "Gigabytes",
                           "DownloadHashInfo", "PeerIDInfo", "LocalAddressInfo", "PublicAddressInfo",
                           "UploadedInfo", "DownloadedInfo", "UploadRateInfo", "DownloadRateInfo",
                           "DownloadSpeed", "UnitsPerSecond"};
  const char* oneNumber[] = {"IOError2", "AboutXHours", "AboutXMinutes"};
  // A table of the test's own: changing its language leaves the process-wide one, which other
  // tests use, as it was.
  StringTable table;
  for (const char* code : kStringLanguages) {
    SCOPED_TRACE(code);
    table.SetLanguage(code);
    for (const char* key : oneText) EXPECT_NE(table.Format(1024, key, "x"), ("{" + std::string(key) + "}").c_str()) << key;
    for (const char* key : oneNumber) EXPECT_NE(table.Format(1024, key, 7), ("{" + std::string(key) + "}").c_str()) << key;
    EXPECT_NE(table.Format(1024, "DownloadedInfo2", "a", "b"), "{DownloadedInfo2}");
    // The order counts too: two texts, then the number. A translation with a plain %d ahead of its
    // %s would come back as "{CompletedInfo}".
    EXPECT_NE(table.Format(1024, "CompletedInfo", "a", "b", 50), "{CompletedInfo}");
  }
}

TEST(StringTable, ChoosingTheLanguage) {
  struct Case {
    const char* name;
    const char* column;
  };
  // Names match in any letter case, as a full word or as a code with or without the underscore.
  // The region can outweigh the language: enTW and enCN select the Chinese columns, while en_GB
  // selects British English. An unknown name, an empty one and a bare "en" all end at enUS.
  const Case cases[] = {
      {"GERMAN", "deDE"}, {"German", "deDE"}, {"de_DE", "deDE"}, {"enTW", "zhTW"}, {"zh_tw", "zhTW"},
      {"enCN", "zhCN"},   {"Korean", "koKR"}, {"en_GB", "enGB"}, {"es_MX", "esMX"}, {"ptBR", "ptBR"},
      {"cs_CZ", "csCZ"},  {"Klingon", "enUS"}, {"", "enUS"},     {"en", "enUS"},    {"English", "enUS"},
  };
  StringTable table;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    table.SetLanguage("German");
    table.SetLanguage(c.name);  // an unknown name after German is English again
    EXPECT_EQ(table.CurrentColumn(), ColumnOf(c.column));
    // The code is that of the column chosen, not of the name given: after "enTW" it is the packed
    // form of zhTW.
    EXPECT_EQ(table.LocaleCode(), PackLocaleCode(c.column));
  }
  table.SetLanguage("German");
  table.SetLanguage(nullptr);
  // Four ASCII letters, the first in the highest byte: 65 6E 55 53 is "enUS". A null name selects
  // English, even after German.
  EXPECT_EQ(table.LocaleCode(), 0x656E5553u);
}

TEST(StringTable, LookupsAndMenuTexts) {
  StringTable table;
  // A new table starts in English without a call to SetLanguage.
  EXPECT_EQ(table.Lookup("Bytes"), "%s bytes");
  EXPECT_EQ(table.Lookup("bytes"), "{bytes}");  // keys are case-sensitive
  EXPECT_EQ(table.Lookup("NoSuchKey"), "{NoSuchKey}");
  // With an unknown key there is no format to fill, so the argument is dropped and only the key
  // shows.
  EXPECT_EQ(table.Format(64, "NoSuchKey", "x"), "{NoSuchKey}");

  // The process-wide table's front functions.
  SetUiLanguage("enUS");
  // The stored text is "E&xit"; the menu form loses the shortcut mark.
  EXPECT_EQ(GetMenuText("MenuExit"), "Exit");
  EXPECT_EQ(GetUiLocaleText(), "enUS");
  SetUiLanguage("koKR");
  // The stored text is "종료|(&X)", and the menu form ends at the bar. GetLocalizedString, by
  // contrast, returns the text as stored, with its & in place.
  EXPECT_EQ(GetMenuText("MenuExit"), "종료");
  EXPECT_EQ(GetLocalizedString("Cancel"), "취소(&C)");
  SetUiLanguage("deDE");
  // The second argument limits the change to the first 3 characters, so the point at index 3
  // stays. That lets a caller convert a number without touching the text behind it.
  EXPECT_EQ(LocalizeDecimalPoint("1.5.0", 3), "1,5.0");
  SetUiLanguage("frFR");
  // French keeps the point; a comma is not used for every language that writes one.
  EXPECT_EQ(LocalizeDecimalPoint("1.5", 3), "1.5");
  // Puts the process-wide language back to English for the tests that run after this one in the
  // same program, and shows that null does so.
  SetUiLanguage(nullptr);
  EXPECT_EQ(GetUiLocaleCode(), PackLocaleCode("enUS"));
}

TEST(StringTable, DamagedDataFiles) {
  TempDir dir;
  // Bad lines are skipped, good ones after them still count; other languages' files are missing.
  WriteWholeFile(dir / "enUS.strings",
                 "# comment\r\n"
                 "Good=one\\ttab\\nline \\\\ end\r\n"
                 "no equals sign\n"
                 "=no key\n"
                 "Bad Key=x\n"
                 "BadEscape=a\\q\n"
                 "Trailing=back\\\n"
                 "Twice=first\n"
                 "Twice=second\n"
                 "Bytes=%d bytes\n"
                 "Hostile=%s%s%s%n\n"
                 "Last=no line end");
  StringTable table(dir.Path().c_str());
  // In the file these are backslash sequences, since the literal above doubles each backslash; the
  // reader turns them into a tab, a line break and a single backslash. The carriage return before
  // the line end is not part of the text.
  EXPECT_EQ(table.Lookup("Good"), "one\ttab\nline \\ end");
  // When a key appears twice, the later line wins.
  EXPECT_EQ(table.Lookup("Twice"), "second");
  EXPECT_EQ(table.Lookup("Last"), "no line end");
  // An unknown escape, or a lone backslash at the end, drops the whole line instead of keeping
  // part of the text.
  EXPECT_EQ(table.Lookup("BadEscape"), "{BadEscape}");
  EXPECT_EQ(table.Lookup("Trailing"), "{Trailing}");
  // The five are Good, Twice, Bytes, Hostile and Last. Bytes and Hostile are well-formed lines and
  // are stored; it is Format that refuses them.
  EXPECT_EQ(table.Column(0).size(), 5u);
  // A text whose conversions are not what the caller passes is never used as a format.
  EXPECT_EQ(table.Format(64, "Bytes", "5.00"), "{Bytes}");
  // Four conversions meet three arguments, and in printf %n writes through a pointer. Handing this
  // text on as a format would be undefined behaviour, so the check has to come before any
  // formatting.
  EXPECT_EQ(table.Format(64, "Hostile", "a", "b", "c"), "{Hostile}");
  table.SetLanguage("German");  // no German file: every key shows in braces
  // The key exists in the English file of the same folder, yet a language without its file does
  // not fall back to English.
  EXPECT_EQ(table.Lookup("Good"), "{Good}");

  // No folder at all, and a file that is not a text file of ours.
  StringTable empty((dir / "missing").c_str());
  // A missing folder does not make construction fail: the table is simply empty and still answers
  // each look-up.
  EXPECT_EQ(empty.Lookup("Bytes"), "{Bytes}");
  // The length 6 is needed because the bytes begin with a zero, at which a plain literal would
  // end. The line does hold an equals sign, so it is the odd bytes around it that must get it
  // refused.
  WriteWholeFile(dir / "deDE.strings", std::string("\0\xff\xfe=\x01\n", 6));
  StringTable binary(dir.Path().c_str());
  binary.SetLanguage("German");
  // Column 2 is the German one. The English file from above is still in this folder, so column 0
  // would not be empty.
  EXPECT_TRUE(binary.Column(2).empty());
}
