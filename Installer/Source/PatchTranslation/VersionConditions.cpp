/*
 * Tests an installed version against the one a patch condition expects and turns a mismatch into
 * an error status. CompareVersion parses a path, an expected version and a mask, reads the version
 * through the caller's reader, masks it and publishes it in the patch settings before the test.
 * CompareComponentVersion takes its number from the component database instead. Both end in a
 * VersionTest, the signature the three Check functions share, and those rest on one part-by-part
 * comparison. A condition lacking needed fields is refused before a version is looked up.
 */
#include "VersionConditions.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "PatchPaths.h"
#include "PatchTranslation/PatchCommands.h"
#include "ScriptModel/LocalizedText.h"
#include "ScriptModel/TextUtilities.h"
#include "Shared/Version/ComponentDatabase.h"

namespace STL = Quorvane::STL;

namespace {

constexpr char kInstallPathPrefix[] = "$(InstallPath)\\";
// The terminator is not counted, so adding this length to a path lands just behind the backslash.
constexpr size_t kInstallPathPrefixLength = sizeof kInstallPathPrefix - 1;

InstallerStatus Failure(const STL::String& text) {
  return InstallerStatus(InstallerStatus::kError, text, Action(Action::kFromText, ""));
}

InstallerStatus Unrecognized(const STL::String& rest) {
  return Failure(FormatLocalizedText("Unrecognized version parameters: \"%s\". {ContactTechSupport}", rest.c_str()));
}

InstallerStatus ErrorReading(const STL::String& path) {
  return Failure(FormatLocalizedText("{ErrorReading%s} {ContactTechSupport} (CompareVersion)",
                                     ToForwardSlashes(path).c_str()));
}

// A whole number as strtoul reads it in base 0 (decimal, "0x" hexadecimal, leading-0 octal),
// nothing before or after it, within 32 bits. Anything else is not a version field.
bool ParseField(const char* field, int32_t& value) {
  // strtoul itself would skip leading blanks and accept a sign, turning "-1" into a huge number;
  // asking for a digit first rules out both.
  if (field[0] < '0' || field[0] > '9') return false;
  // strtoul sets errno on overflow but does not clear it on success, so an older error would look
  // like a bad field.
  errno = 0;
  char* end = nullptr;
  const unsigned long parsed = std::strtoul(field, &end, 0);
  // Where unsigned long has 64 bits, a value above 32 bits sets no errno, hence the separate range
  // check.
  if (errno != 0 || end == field || *end != '\0' || parsed > 0xFFFFFFFFul) return false;
  // The bits are kept, not the sign: 0xFFFFFFFF becomes -1, which as a mask keeps a whole part.
  value = static_cast<int32_t>(static_cast<uint32_t>(parsed));
  return true;
}

int Compare(const Version::VersionNumber& a, const Version::VersionNumber& b) {
  for (int i = 0; i < 4; ++i) {
    if (a.Parts()[i] != b.Parts()[i]) return a.Parts()[i] < b.Parts()[i] ? -1 : 1;
  }
  return 0;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The non-empty pieces of the text between separators.
STL::Vector<STL::String> Pieces(const STL::String& text, char separator) {
  STL::Vector<STL::String> pieces;
  SplitString(text, separator, pieces);
  return pieces;
}

}  // namespace

InstallerStatus CheckVersionLessThan(const char* name, const Version::VersionNumber& installed,
                                     const Version::VersionNumber& expected) {
  if (Compare(installed, expected) < 0) return InstallerStatus();
  const int32_t* e = expected.Parts();
  const int32_t* i = installed.Parts();
  return Failure(FormatLocalizedText("{%sExpectedVersion%d.%d.%d.%dOrOlderButYouHave%d.%d.%d.%d}", name, e[0], e[1],
                                     e[2], e[3], i[0], i[1], i[2], i[3]));
}

InstallerStatus CheckVersionEqualTo(const char* name, const Version::VersionNumber& installed,
                                    const Version::VersionNumber& expected) {
  // The order is kept, not just equality, because an older and a newer version get different
  // messages.
  const int order = Compare(installed, expected);
  if (order == 0) return InstallerStatus();
  const int32_t* e = expected.Parts();
  const int32_t* i = installed.Parts();
  if (order < 0) {
    return Failure(FormatLocalizedText("{%sExpectedVersion%d.%d.%d.%dExactlyButYouHaveOlder%d.%d.%d.%d}", name, e[0],
                                       e[1], e[2], e[3], i[0], i[1], i[2], i[3]));
  }
  return Failure(FormatLocalizedText("{%sExpectedVersion%d.%d.%d.%dExactlyButYouHaveNewer%d.%d.%d.%d}", name, e[0],
                                     e[1], e[2], e[3], i[0], i[1], i[2], i[3]));
}

InstallerStatus CheckVersionNotEqualTo(const char* name, const Version::VersionNumber& installed,
                                       const Version::VersionNumber& expected) {
  if (Compare(installed, expected) != 0) return InstallerStatus();
  const int32_t* i = installed.Parts();
  return Failure(FormatLocalizedText("{%sNotExpectingVersion%d.%d.%d.%d}", name, i[0], i[1], i[2], i[3]));
}

InstallerStatus CompareVersion(const char* installPath, const STL::String& rest, VersionReader reader,
                               VersionTest test) {
  // A null install path is taken as an empty one.
  GameFolderPaths game(installPath ? installPath : "");
  return CompareVersion(game, rest, reader, test);
}

InstallerStatus CompareVersion(GameFolderPaths& game, const STL::String& rest, VersionReader reader,
                               VersionTest test) {
  // Each width in the scan formats is one below its buffer, 255 for the path and 31 for a field,
  // to leave room for the terminator.
  char path[256] = {0};
  // Fields 0 to 3 hold the expected version, 4 to 7 the mask.
  char fields[8][32] = {};
  // The blanks in the format matter: "%[" does not skip white space by itself, so without them a
  // blank would become part of a version's first field.
  const char* const versionFormat = " %31[^.].%31[^.].%31[^.].%31s %31[^.].%31[^.].%31[^.].%31s";
  int read = 0;
  if (!rest.empty() && rest[0] == '"') {
    // "%n" is stored only once the closing quote has matched and does not count in sscanf's
    // result, so a missing quote shows as -1.
    int consumed = -1;
    if (std::sscanf(rest.c_str() + 1, "%255[^\"]\"%n", path, &consumed) == 1 && consumed > 0) {
      // Resumes behind the closing quote: for "A.app" in quotes, consumed is 6, five characters
      // and the quote. The 1 stands for the path, so both branches count alike; with nothing
      // behind the quote sscanf gives -1 and read is 0.
      read = 1 + std::sscanf(rest.c_str() + 1 + consumed, versionFormat, fields[0], fields[1], fields[2], fields[3],
                             fields[4], fields[5], fields[6], fields[7]);
    }
  } else {
    read = std::sscanf(rest.c_str(), "%255s %31[^.].%31[^.].%31[^.].%31s %31[^.].%31[^.].%31[^.].%31s", path,
                       fields[0], fields[1], fields[2], fields[3], fields[4], fields[5], fields[6], fields[7]);
  }
  if (read < 9) return Unrecognized(rest);
  // The scan hands any text to strtoul, which reads garbage as 0; a condition that
  // compares garbage is refused instead.
  int32_t expectedParts[4];
  int32_t mask[4];
  for (int i = 0; i < 4; ++i) {
    if (!ParseField(fields[i], expectedParts[i]) || !ParseField(fields[4 + i], mask[i])) return Unrecognized(rest);
  }

  const char* name = path;
  // The prefix is optional: "$(InstallPath)\Game.app" and "Game.app" give the same name, which is
  // also the one the test's message shows.
  if (std::strncmp(path, kInstallPathPrefix, kInstallPathPrefixLength) == 0) name += kInstallPathPrefixLength;
  STL::String fullPath;
  InstallerStatus placed = game.Join(name, kPatchCommandFileName, fullPath);
  if (placed.IsError()) return placed;

  int32_t installedParts[4] = {0, 0, 0, 0};
  if (!reader(fullPath.c_str(), installedParts)) return ErrorReading(fullPath);
  Version::VersionNumber installed;
  for (int i = 0; i < 4; ++i) installed.Set(i, installedParts[i] & mask[i]);
  // Set before the test, so the masked version is there whether or not the test passes.
  GetPatchSettings().sourceVersion =
      FormatText("%d.%d.%d.%d", installed.Get(0), installed.Get(1), installed.Get(2), installed.Get(3));
  const Version::VersionNumber expected(expectedParts[0], expectedParts[1], expectedParts[2], expectedParts[3]);
  return test(name, installed, expected);
}

InstallerStatus CompareComponentVersion(const char* installPath, const STL::String& rest, VersionTest test) {
  STL::Vector<STL::String> words;
  size_t start = 0;
  // Splits at blanks and tabs without regard to quotes; words after the second are ignored.
  while (start < rest.size()) {
    while (start < rest.size() && IsBlank(rest[start])) ++start;
    size_t end = start;
    while (end < rest.size() && !IsBlank(rest[end])) ++end;
    if (end > start) words.emplace_back(rest, start, end - start);
    start = end;
  }
  // Both words must be there: a product and component pair and a version whose last part is a
  // decimal build number. Anything less would compare garbage.
  if (words.size() < 2) return Unrecognized(rest);
  // Splitting at the quote drops the quotes, so a quoted and a bare pair give the same first
  // piece.
  const STL::Vector<STL::String> unquoted = Pieces(words[0], '"');
  if (unquoted.empty()) return Unrecognized(rest);
  const STL::Vector<STL::String> codes = Pieces(unquoted[0], '.');
  if (codes.size() < 2) return Unrecognized(rest);
  const STL::Vector<STL::String> version = Pieces(words[1], '.');
  if (version.empty() || version.back().find_first_not_of("0123456789") != STL::String::npos) return Unrecognized(rest);
  const int32_t build = std::atoi(version.back().c_str());

  const Version::Tag product(codes[0].c_str());
  const Version::Tag component(codes[1] == "{Platform}" ? "Mac" : codes[1].c_str());
  Version::VersionNumber installed(0, 0, 0, 0);
  // The build number sits in the first part, where the installed number goes too: a record
  // "12345.6" against "1.0.0.12340" compares 12345.0.0.0 with 12340.0.0.0.
  const Version::VersionNumber expected(build, 0, 0, 0);
  const STL::String shownPath = installPath ? installPath : "";

  // Once the database has been fetched, each way out has to release it, the early return in the
  // loop included.
  const STL::Vector<Version::ComponentBlueprint> blueprints = Version::GetComponentDatabase(0).Blueprints();
  for (const Version::ComponentBlueprint& blueprint : blueprints) {
    if (blueprint.Product() != product || blueprint.Component() != component) continue;
    Version::ComponentRecord record;
    // A record whose version does not start with a number has nothing to compare.
    if (!Version::FindInstalledComponent(blueprint, &record) || record.version.empty() ||
        record.version[0] < '0' || record.version[0] > '9') {
      Version::ReleaseComponentDatabase();
      return ErrorReading(shownPath);
    }
    installed.Set(0, std::atoi(record.version.c_str()));
    // The first matching blueprint decides.
    break;
  }
  Version::ReleaseComponentDatabase();
  return test(shownPath.c_str(), installed, expected);
}
