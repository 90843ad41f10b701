/*
 * Turns the text of a patch's command file into a PatchCommandRecord and the process-wide
 * PatchSettings, running the version checks the text asks for on the way. ParsePatchCommands
 * fetches the text and ParsePatchCommandText acts on it line by line, so a command sees only what
 * earlier lines have set. The results are merged into one status, and no further line is read once
 * it is worse than a warning. Rules that need the whole file, such as the check of the data
 * generation, run after the last line. Of the settings only toolsPatch is reset for each file; the
 * others keep their values from one file to the next.
 */
#include "PatchTranslation/PatchCommands.h"

#include <cerrno>
#include <array>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>

#include "LineEnds.h"
#include "PatchFileText.h"
#include "PatchPaths.h"
#include "PatchTranslation/ProductArchiveNames.h"
#include "ScriptModel/InstallerFile.h"
#include "ScriptModel/InstallerJobController.h"
#include "ScriptModel/InstallerServices.h"
#include "ScriptModel/LocalizedText.h"
#include "ScriptModel/ProductQueries.h"
#include "ScriptModel/TextUtilities.h"
#include "Shared/Version/AbsolutePathLocator.h"
#include "VersionConditions.h"

namespace STL = Quorvane::STL;

namespace {

constexpr char kInstallPathPrefix[] = "$(InstallPath)\\";
// The closing NUL is left out: an array of 16 bytes gives a prefix of 15 characters.
constexpr size_t kInstallPathPrefixLength = sizeof kInstallPathPrefix - 1;

struct Keyword {
  std::string_view name;
  int command;
};

// The keywords, case-sensitive, in byte order.
constexpr Keyword kKeywords[] = {
    {"AllowPatchSplitting", kCommandAllowPatchSplitting},
    {"ClosedBetaHack", kCommandClosedBetaHack},
    {"Component", kCommandComponent},
    {"ComponentPatch", kCommandComponentPatch},
    {"ComponentVersionEqualTo", kCommandComponentVersionEqualTo},
    {"ComponentVersionLessThan", kCommandComponentVersionLessThan},
    {"ComponentVersionNotEqualTo", kCommandComponentVersionNotEqualTo},
    {"DestBaseBuildNumber", kCommandDestBaseBuildNumber},
    {"DontRestartLauncher", kCommandDontRestartLauncher},
    {"FileVersionEqualTo", kCommandFileVersionEqualTo},
    {"FileVersionLessThan", kCommandFileVersionLessThan},
    {"FileVersionNotEqualTo", kCommandFileVersionNotEqualTo},
    {"FixFonts", kCommandFixFonts},
    {"IgnoreBackupVkr", kCommandIgnoreBackupVkr},
    {"KorPatchIndex", kCommandKorPatchIndex},
    {"Language", kCommandLanguage},
    {"PatchIndex", kCommandPatchIndex},
    {"PatchVersion", kCommandPatchVersion},
    {"ProductCode", kCommandProductCode},
    {"ProductVersionEqualTo", kCommandProductVersionEqualTo},
    {"ProductVersionLessThan", kCommandProductVersionLessThan},
    {"ProductVersionNotEqualTo", kCommandProductVersionNotEqualTo},
    {"Repairlist", kCommandRepairlist},
    {"SetLauncher", kCommandSetLauncher},
    {"SourceBaseBuildNumber", kCommandSourceBaseBuildNumber},
    {"SourceVersion", kCommandSourceVersion},
    {"StandaloneBundle", kCommandStandaloneBundle},
    {"TargetVersion", kCommandTargetVersion},
    {"Test", kCommandTest},
    {"ToolsPatch", kCommandToolsPatch},
    {"Universal", kCommandUniversal},
};

// The comparison is strict, so a keyword listed twice stops the build as well as one out of order.
constexpr bool SortedKeywords() {
  for (size_t i = 1; i < sizeof kKeywords / sizeof kKeywords[0]; ++i) {
    if (!(kKeywords[i - 1].name < kKeywords[i].name)) return false;
  }
  return true;
}
static_assert(SortedKeywords());
// Ties the length of the table to the number of this command: a keyword added without renumbering
// the commands does not compile. The value 0 stays free, as the look-up uses it for "no such
// keyword".
static_assert(sizeof kKeywords / sizeof kKeywords[0] == kCommandDontRestartLauncher);

InstallerStatus Failure(const STL::String& text) {
  return InstallerStatus(InstallerStatus::kError, text, Action(Action::kFromText, ""));
}

// The decimal number at the start of the text (0 without one), held to 32 bits.
int32_t LeadingNumber(const STL::String& text) {
  errno = 0;
  const long value = std::strtol(text.c_str(), nullptr, 10);
  // Where long has 64 bits these two checks do the limiting; where it has 32, strtol itself
  // already stops at the limits. Text after the number is ignored, so "3 abc" gives 3.
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(value);
}

bool IsBuildNumberExempt(const STL::String& component) {
  return component == "hvex-bin" || component == "hvex-base";
}

// Every command not listed gets the not-equal test, so this must be called with version comparison
// commands only.
VersionTest TestOf(int command) {
  switch (command) {
    case kCommandFileVersionLessThan:
    case kCommandProductVersionLessThan:
    case kCommandComponentVersionLessThan:
      return &CheckVersionLessThan;
    case kCommandFileVersionEqualTo:
    case kCommandProductVersionEqualTo:
    case kCommandComponentVersionEqualTo:
      return &CheckVersionEqualTo;
    default:
      return &CheckVersionNotEqualTo;
  }
}

// NUL or white space as the C locale has it.
bool IsKeywordEnd(char c) { return c == '\0' || c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

// Made at the first call and shared by the whole process. The archive update section reads
// allowPatchSplitting from here, so the commands must have been parsed before it runs.
PatchSettings& GetPatchSettings() {
  static PatchSettings settings;
  return settings;
}

int FindPatchCommand(const char* keyword, size_t length) {
  // Keywords by length: most lengths have one or two, so a look-up is one or two comparisons.
  struct ByLength {
    // Indexed by keyword length, from 0 to 31. The constructor does not check the length, so a
    // keyword of 32 characters or more would need a larger array.
    std::array<Quorvane::STL::Vector<const Keyword*>, 32> buckets;
    ByLength() {
      for (const Keyword& entry : kKeywords) buckets[entry.name.size()].push_back(&entry);
    }
  };
  static const ByLength table;
  // The word comes straight from the file and can have any length, so it is checked before it is
  // used as an index.
  if (length >= table.buckets.size()) return 0;
  const std::string_view wanted(keyword, length);
  for (const Keyword* entry : table.buckets[length]) {
    if (entry->name == wanted) return entry->command;
  }
  return 0;
}

InstallerStatus SetLauncher(const char* installPath, const STL::String& rest, STL::String& launcherPath) {
  GameFolderPaths game(installPath ? installPath : "");
  return SetLauncher(game, rest, launcherPath);
}

// Takes the launcher's path from a quoted string or from the first word. The path is stored
// relative to the game folder, and launcherPath keeps its old value when the path is refused.
InstallerStatus SetLauncher(GameFolderPaths& game, const STL::String& rest, STL::String& launcherPath) {
  STL::String path;
  if (!rest.empty() && rest[0] == '"') {
    const size_t close = rest.find('"', 1);
    // For "a b.exe" in quotes the closing quote is at index 8, which gives 7 characters from index
    // 1. Without a closing quote the rest of the line is taken. The limit of 255 is the same as
    // for an unquoted word.
    path = rest.substr(1, std::min<size_t>(close == STL::String::npos ? rest.size() - 1 : close - 1, 255));
  } else {
    char word[256] = {0};
    // An unquoted path ends at the first white space, so one containing spaces has to be quoted. A
    // blank line leaves the path empty.
    if (std::sscanf(rest.c_str(), "%255s", word) == 1) path = word;
  }
  if (path.compare(0, kInstallPathPrefixLength, kInstallPathPrefix) == 0) path.erase(0, kInstallPathPrefixLength);
  // The launcher is started from the game folder at the end of the run.
  STL::String joined;
  // Join is called for its check alone: the joined path is dropped, and the relative one is what
  // gets stored.
  InstallerStatus placed = game.Join(path, kPatchCommandFileName, joined);
  if (placed.IsError()) return placed;
  launcherPath = path;
  return InstallerStatus();
}

// Reads at most four characters of the first word: "enUS" is taken, "enUSx" is cut to "enUS", and
// "en" is an error. The buffer needs five bytes for the code and its NUL.
InstallerStatus SetLanguage(const STL::String& rest, char code[8]) {
  code[0] = '\0';
  if (std::sscanf(rest.c_str(), "%4s", code) != 1 || std::strlen(code) != 4) {
    return Failure(FormatLocalizedText("Locale code not recognized: \"%s\". {ContactTechSupport} (SetLanguage)", rest.c_str()));
  }
  return InstallerStatus();
}

InstallerStatus CheckProductCode(const char* installPath, const STL::String& code) {
  if (code.size() > 4) return Failure(FormatLocalizedText("{InvalidProductCode} {ContactTechSupport}"));
  const STL::String path = STL::String(installPath ? installPath : "") + GetGameApplicationName();
  const Version::AbsolutePathLocator locator(path.c_str(), 2, 0);
  Version::ComponentRecordList records;
  // Decode type 2 reads nothing here, so the code is not compared with anything.
  locator.ReadComponents(records);
  return InstallerStatus();
}

// Fills the record as it goes, so after an error it holds whatever the lines before the failing
// one had set. The text is bounded by its length and need not end in a NUL.
InstallerStatus ParsePatchCommandText(const char* installPath, const char* text, size_t length,
                                      PatchCommandRecord& record) {
  PatchSettings& settings = GetPatchSettings();
  settings.toolsPatch = false;
  InstallerStatus status;
  char languageCode[8] = {0};
  // Made at the first command that names a path, and kept for the file.
  std::optional<GameFolderPaths> game;
  const auto gameFolder = [&]() -> GameFolderPaths& {
    if (!game) game.emplace(installPath ? installPath : "");
    return *game;
  };
  STL::String rest;
  size_t position = 0;
  while (position < length && status.level <= InstallerStatus::kWarning) {
    // The keyword must start at the first byte of its line: a line that begins with a blank has an
    // empty keyword and is ignored. "PatchIndex 3" gives a keyword of 10 characters and the rest
    // "3".
    const size_t keywordStart = position;
    while (position < length && !IsKeywordEnd(text[position])) ++position;
    const size_t keywordLength = position - keywordStart;
    while (position < length && (text[position] == '\0' || text[position] == ' ' || text[position] == '\t')) ++position;
    // The skipping of blanks stops at a line end, so a keyword without a value gets an empty rest
    // and not the text of the next line.
    const size_t restStart = position;
    const size_t restEnd = FindLineEnd(text, position, length);
    const size_t restLength = restEnd - restStart;
    position = SkipLineEnd(text, restEnd, length);
    const int command = keywordLength != 0 ? FindPatchCommand(text + keywordStart, keywordLength) : 0;
    // Unknown words and empty lines are passed over without an error.
    if (command == 0) continue;
    rest.assign(text + restStart, restLength);

    switch (command) {
      case kCommandPatchIndex:
      case kCommandKorPatchIndex: {
        const int32_t number = LeadingNumber(rest);
        // Numbers from 2 up to the highest patch number are valid and are stored one lower, so
        // "PatchIndex 2" is kept as 1. Others, 1 included, are stored as read and end the parsing
        // at once.
        if (number >= 2 && number <= ProductArchiveNames::GetHighestPatchNumber()) {
          record.patchIndex = number - 1;
          break;
        }
        record.patchIndex = number;
        return Failure(FormatLocalizedText("Invalid PatchIndex \"%d\". {ContactTechSupport}", number));
      }
      case kCommandFileVersionLessThan:
      case kCommandFileVersionEqualTo:
      case kCommandFileVersionNotEqualTo:
        status.MergeWorse(CompareVersion(gameFolder(), rest, &Version::GetFileVersionAtPath, TestOf(command)));
        break;
      case kCommandProductVersionLessThan:
      case kCommandProductVersionEqualTo:
      case kCommandProductVersionNotEqualTo:
        status.MergeWorse(CompareVersion(gameFolder(), rest, &Version::GetProductVersionAtPath, TestOf(command)));
        break;
      case kCommandComponentVersionLessThan:
      case kCommandComponentVersionEqualTo:
      case kCommandComponentVersionNotEqualTo:
        status.MergeWorse(CompareComponentVersion(installPath, rest, TestOf(command)));
        break;
      case kCommandSetLauncher:
        status.MergeWorse(SetLauncher(gameFolder(), rest, record.launcherPath));
        break;
      case kCommandLanguage:
        status.MergeWorse(SetLanguage(rest, languageCode));
        record.language = languageCode;
        break;
      case kCommandTest:
        record.shortcutName.clear();
        break;
      case kCommandComponentPatch:
        // Unlike Component, this command also sets toolsPatch for the exact value "tools", which
        // turns off the generation check after the loop.
        if (rest == "tools") settings.toolsPatch = true;
        record.component = rest;
        break;
      case kCommandComponent:
        record.component = rest;
        break;
      case kCommandUniversal:
        // A PatchIndex line further down still replaces this 0, while the universal flag stays
        // set.
        record.patchIndex = 0;
        record.universal = true;
        break;
      case kCommandTargetVersion:
        settings.targetVersion = rest;
        break;
      case kCommandPatchVersion:
        record.patchVersion = rest;
        break;
      case kCommandSourceVersion:
        settings.sourceVersion = rest;
        break;
      case kCommandClosedBetaHack:
      case kCommandToolsPatch:
        settings.toolsPatch = true;
        break;
      case kCommandIgnoreBackupVkr:
        settings.ignoreBackupVkr = true;
        break;
      case kCommandFixFonts:
        settings.fixFonts = true;
        break;
      case kCommandAllowPatchSplitting:
        settings.allowPatchSplitting = true;
        break;
      case kCommandProductCode:
        status.MergeWorse(CheckProductCode(installPath, rest));
        break;
      case kCommandDestBaseBuildNumber:
        // The exemption looks at the component read so far, so it takes effect only when the
        // Component line stands above this one.
        if (!IsBuildNumberExempt(record.component)) record.destBaseBuildNumber = rest;
        break;
      case kCommandSourceBaseBuildNumber:
        if (!IsBuildNumberExempt(record.component)) record.sourceBaseBuildNumber = rest;
        break;
      case kCommandDontRestartLauncher:
        // Goes to the installer's global state, not to the record or the settings.
        GetInstallerState().RestartLauncher = false;
        break;
      default:  // Repairlist and StandaloneBundle say nothing the installer acts on
        break;
    }
  }
  if (status.IsError()) return status;

  // Done after the loop so that it wins over a SourceVersion line wherever that stands in the
  // file.
  if (record.universal) settings.sourceVersion = "Universal";
  // Raises 0 and 1 to 2, the 0 of a universal patch included; higher indexes stay as they are.
  if (!GetOptionValue(kOptionForceIncremental).empty() && record.patchIndex <= 1) record.patchIndex = 2;
  if (!settings.toolsPatch) {
    const Version::VersionNumber target = Version::ParseVersionString(settings.targetVersion.c_str());
    const int32_t generation = target.Get(0);
    // A target generation of 0 or above 3 is not compared. For the others the installed data must
    // be of the same generation, otherwise the mismatch is merged into the result.
    if (generation <= 3 && generation != 0) {
      const int32_t installed = ProductArchiveNames::GetInstalledDataGeneration(installPath);
      if (installed != generation) status.MergeWorse(ProductArchiveNames::ExpectedVersionError(installed));
    }
  }
  return status;
}

// A file named by the external option replaces the one in the archive, which is then not read at
// all. A failed read returns before parsing, so the record stays untouched.
InstallerStatus ParsePatchCommands(const char* installPath, Quorvane::Vakra::Archive* archive,
                                   PatchCommandRecord& record) {
  STL::String text;
  InstallerStatus status;
  const STL::String external = GetOptionValue(kOptionExternalPatchCmd);
  if (!external.empty()) {
    Quorvane::Util::Buffer<0, unsigned char> bytes;
    status.MergeWorse(InstallerFile::ReadAll(external.c_str(), bytes));
    if (!status.IsError()) text.assign(reinterpret_cast<const char*>(bytes.Data()), bytes.Size());
  } else {
    status.MergeWorse(ReadPatchText(kPatchCommandFileName, archive, text));
  }
  if (status.IsError()) return status;
  status.MergeWorse(ParsePatchCommandText(installPath, text.data(), text.size(), record));
  return status;
}
