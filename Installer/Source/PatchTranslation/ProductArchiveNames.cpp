/*
 * Holds the tables of the game's archive names and turns patterns, component codes and numbers
 * into concrete paths. In a table, "****" marks the place where SubstituteLocale puts a locale
 * code, and "%d" the place of a patch number. Component codes fall into three groups, "base",
 * "hvex" and locale codes, and both IsArchiveOfComponent and IsLocaleCode rest on that split.
 * MatchPatternNumbers works the other way and reads numbers out of a name.
 */
#include "PatchTranslation/ProductArchiveNames.h"

#include <cstring>

#include "ArchiveNamePool.h"
#include "ScriptModel/LocalizedText.h"
#include "ScriptModel/TextUtilities.h"
#include "Shared/Version/CaselessPattern.h"

namespace ProductArchiveNames {
namespace {

constexpr BaseArchive kBaseArchives[] = {
    {"Data\\alternate.VKR", false, 3, 4, true, false, false},
    {"Data\\oldworld.VKR", false, 4, 4, true, false, false},
    {"Data\\wmo.VKR", true, 1, 1, false, false, false},
    {"Data\\texture.VKR", true, 1, 1, false, false, false},
    {"Data\\terrain.VKR", true, 1, 1, false, false, false},
    {"Data\\sound.VKR", false, 1, 4, false, false, false},
    {"Data\\model.VKR", true, 1, 1, false, false, false},
    {"Data\\misc.VKR", true, 1, 1, false, false, false},
    {"Data\\fonts.VKR", true, 1, 1, false, true, false},
    {"Data\\interface.VKR", true, 1, 1, false, false, false},
    {"Data\\speech.VKR", true, 1, 1, false, false, false},
    {"Data\\dbc.VKR", true, 1, 1, false, false, false},
    {"Data\\expansionloc.VKR", false, 1, 1, false, false, false},
    {"Data\\expansion.VKR", false, 2, 4, false, false, false},
    {"Data\\expansion1.VKR", false, 4, 4, false, false, false},
    {"Data\\duskhold.VKR", false, 3, 4, false, false, false},
    {"Data\\expansion2.VKR", false, 4, 4, false, false, false},
    {"Data\\expansion3.VKR", false, 4, 4, false, false, false},
    {"Data\\common.VKR", false, 2, 4, false, false, false},
    {"Data\\common-2.VKR", false, 3, 4, false, false, false},
    {"Data\\common-3.VKR", false, 4, 4, false, false, false},
    {"Data\\art.VKR", false, 4, 4, false, false, false},
    {"Data\\world.VKR", false, 4, 4, false, false, false},
    {"Data\\****\\locale-****.VKR", true, 2, 4, true, true, false},
    {"Data\\****\\speech-****.VKR", true, 2, 4, true, false, false},
    {"Data\\****\\expansion-locale-****.VKR", false, 2, 4, true, false, false},
    {"Data\\****\\expansion1-locale-****.VKR", false, 4, 4, true, false, false},
    {"Data\\****\\duskhold-locale-****.VKR", false, 3, 4, true, false, false},
    {"Data\\****\\expansion2-locale-****.VKR", false, 4, 4, true, false, false},
    {"Data\\****\\expansion3-locale-****.VKR", false, 4, 4, true, false, false},
    {"Data\\****\\expansion-speech-****.VKR", false, 2, 4, true, false, false},
    {"Data\\****\\expansion1-speech-****.VKR", false, 4, 4, true, false, false},
    {"Data\\****\\duskhold-speech-****.VKR", false, 3, 4, true, false, false},
    {"Data\\****\\expansion2-speech-****.VKR", false, 4, 4, true, false, false},
    {"Data\\****\\expansion3-speech-****.VKR", false, 4, 4, true, false, false},
};
// A row added or removed stops the build here until the count is changed as well.
static_assert(sizeof kBaseArchives / sizeof kBaseArchives[0] == 35);

// Each row pairs the archive without a number with the pattern for the numbered ones. Numbering
// goes on at 2, as GetNumberedPatchArchiveName shows.
constexpr NumberedPatch kNumberedPatches[] = {
    {"Data\\patch.VKR", "Data\\patch-%d.VKR", 1, 4, false, false},
    {"Data\\****\\patch-****.VKR", "Data\\****\\patch-****-%d.VKR", 2, 4, true, false},
};

constexpr const char* kExpansionLists[] = {"", "expansiononly.lst", "expansion2only.lst", "expansion3only.lst"};

}  // namespace

const BaseArchive* GetBaseArchiveList() { return kBaseArchives; }
int GetBaseArchiveCount() { return static_cast<int>(sizeof kBaseArchives / sizeof kBaseArchives[0]); }
const NumberedPatch* GetNumberedPatchTable() { return kNumberedPatches; }
int GetNumberedPatchTableSize() { return static_cast<int>(sizeof kNumberedPatches / sizeof kNumberedPatches[0]); }
int GetHighestPatchNumber() { return 9; }

Quorvane::STL::String SubstituteLocale(const char* pattern, const char* code) {
  char buffer[512];
  // strncpy writes no terminator when the pattern fills the space, so the last byte is set by
  // hand; longer patterns are cut at 511 characters.
  std::strncpy(buffer, pattern ? pattern : "", sizeof buffer - 1);
  buffer[sizeof buffer - 1] = '\0';
  const char* safeCode = code ? code : "";
  const size_t codeLength = strnlen(safeCode, 4);
  // The search goes on after each replacement, so a code that itself holds "****" cannot make
  // the loop find its own text again.
  char* from = buffer;
  while (char* mark = std::strstr(from, "****")) {
    // At most four characters replace four asterisks, so the text never grows and cannot overrun
    // the buffer. "Data\****\locale-****.VKR" with "deDE" becomes "Data\deDE\locale-deDE.VKR".
    std::memcpy(mark, safeCode, codeLength);
    from = mark + 4;
  }
  return buffer;
}

// A null or empty code accepts every archive. Any code other than "base" and "hvex" is taken for a
// locale and accepts all locale archives, whatever the service flag says; which locale it is plays
// no part.
bool IsArchiveOfComponent(bool locale, bool service, const char* code) {
  if (code == nullptr || code[0] == '\0') return true;
  if (std::strcmp(code, "base") == 0) return !locale && !service;
  if (std::strcmp(code, "hvex") == 0) return service && !locale;
  return locale;
}

bool IsLocaleCode(const char* code) {
  // An empty string passes as a locale code here, so callers have to rule it out first, as
  // WriteCacheCleanupSection does in its loop condition.
  return code != nullptr && std::strcmp(code, "base") != 0 && std::strcmp(code, "hvex") != 0;
}

// Must equal the length of kExpansionLists, because GetExpansionListName checks its index against
// this number alone.
int GetExpansionListCount() { return 4; }

const char* GetExpansionListName(int index) {
  return index >= 0 && index < GetExpansionListCount() ? kExpansionLists[index] : nullptr;
}

// The second number is optional. If the name has just one, b keeps the value the caller gave it.
bool MatchPatchArchiveName(const char* name, int32_t* a, int32_t* b) {
  return MatchPatternNumbers("^kor\\-(\\d+)\\-?(\\d+)?\\-{OS}-(final|patch)\\.VKR$", name, a, b);
}

Quorvane::STL::String GetPartialArchiveName(int32_t n, int32_t a, int32_t b) {
  // For n = 1, the numbers 100 and 200 give "kor-100-200-partial-1.VKR", 100 and 0 give
  // "kor-100-partial-1.VKR", and 0 and 0 give "kor-partial-1.VKR".
  if (a > 0 && b > 0) return FormatText("kor-%d-%d-partial-%d.VKR", a, b, n);
  if (a > 0 && b == 0) return FormatText("kor-%d-partial-%d.VKR", a, n);
  return FormatText("kor-partial-%d.VKR", n);
}

Quorvane::STL::String GetBackupArchiveName(const char* code) {
  return FormatText("Data\\%s\\backup-%s.VKR", code ? code : "", code ? code : "");
}

Quorvane::STL::String GetBaseLocaleArchiveName(const char* code) {
  return FormatText("Data\\%s\\base-%s.VKR", code ? code : "", code ? code : "");
}

Quorvane::STL::String GetPatchNotesName(const char* code) {
  return FormatText("Data\\%s\\patch-%s.txt", code ? code : "", code ? code : "");
}

const char* GetNumberedPatchArchiveName(bool base, int index, const char* code) {
  const char* c = code ? code : "";
  Quorvane::STL::String name;
  if (base) {
    // The index counts from 0 but the names skip number 1: index 0 is "patch.VKR", index 1 is
    // "patch-2.VKR" and index 8 is "patch-9.VKR".
    name = index == 0 ? Quorvane::STL::String("Data\\patch.VKR") : FormatText("Data\\patch-%d.VKR", index + 1);
  } else {
    name = index == 0 ? FormatText("Data\\%s\\patch-%s.VKR", c, c) : FormatText("Data\\%s\\patch-%s-%d.VKR", c, c, index + 1);
  }
  // The local string ends with this call, so the pointer handed back has to come from the pool.
  return ArchiveNamePool::Intern(name.c_str());
}

InstallerStatus ExpectedVersionError(int32_t generation) {
  // Build numbers of the data generations; later generations have none in the table.
  const int32_t build = generation == 2 ? 6211 : generation == 3 ? 8992 : 0;
  // Generation 2 yields the version numbers 2, 0, 0 and 6211; generation 4 yields 4, 0, 0 and 0.
  return InstallerStatus(InstallerStatus::kError,
                         FormatLocalizedText("{%sExpectedVersion%d.%d.%d.%d}", "Korrath Realms", generation, 0, 0, build),
                         Action(Action::kFileError, ""));
}

}  // namespace ProductArchiveNames

bool MatchPatternNumbers(const char* pattern, const char* text, int32_t* a, int32_t* b) {
  if (pattern == nullptr || text == nullptr) return false;
  const Version::CaselessPattern compiled(pattern);
  int32_t numbers[2] = {0, 0};
  bool set[2] = {false, false};
  if (!compiled.Match(text, numbers, set)) return false;
  // An output is written only when its group took part in the match. Callers must therefore set
  // their variables beforehand; either pointer may be null.
  if (set[0] && a != nullptr) *a = numbers[0];
  if (set[1] && b != nullptr) *b = numbers[1];
  return true;
}
