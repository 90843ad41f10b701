// What the patcher knows of the game's data layout: the base archives with the data generations
// and components they belong to, the numbered patch archives, the name builders, the detection
// of the installed data generation, expansion level and languages, and the partial archive names.
// Component codes: "base" (language-independent data), "hvex" (the online-service component) and
// four-character locale codes; "****" in a name pattern stands for the locale code.
#pragma once

#include <cstdint>

#include "Quorvane/Sys/Containers.h"
#include "ScriptModel/InstallerStatus.h"

namespace ProductArchiveNames {

struct BaseArchive {
  const char* namePattern;
  bool required;  // the archive must open
  int32_t firstGeneration;
  int32_t lastGeneration;  // inclusive
  bool locale;
  bool fonts;  // holds the fonts that the font repair zeroes
  bool service;
};

struct NumberedPatch {
  const char* plainName;
  const char* numberedName;  // printf pattern with the number
  int32_t firstGeneration;
  int32_t lastGeneration;
  bool locale;
  bool service;
};

inline constexpr int kLocaleSlots = 13;
inline constexpr int kLocaleSlotBytes = 5;
inline constexpr int kLocaleListBytes = kLocaleSlots * kLocaleSlotBytes;  // 65

const BaseArchive* GetBaseArchiveList();
int GetBaseArchiveCount();  // 35
const NumberedPatch* GetNumberedPatchTable();
int GetNumberedPatchTableSize();  // 2
int GetHighestPatchNumber();      // 9

// Every "****" of the pattern becomes the first four characters of the code; patterns are cut at
// 511 characters.
Quorvane::STL::String SubstituteLocale(const char* pattern, const char* code);
bool IsArchiveOfComponent(bool locale, bool service, const char* code);
// False for "base" and "hvex".
bool IsLocaleCode(const char* code);

// Computed at the first call of the process from that install path, and kept.
int32_t GetInstalledDataGeneration(const char* installPath);      // 1 to 4
int32_t GetInstalledExpansionLevel(const char* installPath);      // 0 to 3
// list: 65 bytes, 13 slots of four characters and a NUL; slot 0 is "base".
InstallerStatus FindInstalledLocales(const char* installPath, char* list);

// The same detections without the process-wide cache.
int32_t DetectDataGeneration(const char* installPath);
int32_t DetectExpansionLevel(const char* installPath);
InstallerStatus DetectInstalledLocales(const char* installPath, char* list);

int GetExpansionListCount();  // 4
// "" for 0, "expansiononly.lst", "expansion2only.lst", "expansion3only.lst"; null past 3.
const char* GetExpansionListName(int index);

// "^kor\-(\d+)\-?(\d+)?\-{OS}-(final|patch)\.VKR$", case-insensitive.
bool MatchPatchArchiveName(const char* name, int32_t* a, int32_t* b);
Quorvane::STL::String GetPartialArchiveName(int32_t n, int32_t a, int32_t b);

Quorvane::STL::String GetBackupArchiveName(const char* code);      // "Data\%s\backup-%s.VKR"
Quorvane::STL::String GetBaseLocaleArchiveName(const char* code);  // "Data\%s\base-%s.VKR"
Quorvane::STL::String GetPatchNotesName(const char* code);         // "Data\%s\patch-%s.txt"
// "Data\patch.VKR", "Data\patch-<i+1>.VKR", "Data\<code>\patch-<code>.VKR" or
// "Data\<code>\patch-<code>-<i+1>.VKR", interned in the archive-name pool.
const char* GetNumberedPatchArchiveName(bool base, int index, const char* code);

// Level 3, "{%sExpectedVersion%d.%d.%d.%d}" with the game's title, the generation, 0, 0 and the
// generation's build number; Action 108.
InstallerStatus ExpectedVersionError(int32_t generation);

}  // namespace ProductArchiveNames

// Case-insensitive PCRE pattern matched once at the text's start. Groups 1 and 2, when they took
// part, give a and b their decimal values; the others keep the caller's. False when the pattern
// does not compile or the text does not match.
bool MatchPatternNumbers(const char* pattern, const char* text, int32_t* a, int32_t* b);
int32_t GetInstalledDataGeneration(const char* installPath);
