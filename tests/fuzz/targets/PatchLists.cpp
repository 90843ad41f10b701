#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "PatchPaths.h"
#include "PatchTranslation/PatchLists.h"
#include "PatchTranslation/PatchTranslator.h"
#include "ScriptModel/TextUtilities.h"
#include "fuzz/FuzzTargets.h"
#include "fuzz/targets/Scratch.h"

namespace QuorvaneFuzz {

namespace {

bool IsComponent(const char (&component)[5]) { return component[4] == '\0'; }

bool SameNoCase(const Quorvane::STL::String& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

// A game folder with a folder, a file, a link that stays inside and links that lead out of it or
// nowhere; the "\" form the patch mode joins to.
Quorvane::STL::String MakeGame() {
  const std::string game = ScratchPath("Game");
  QV_FUZZ_CHECK(WriteScratchFile(game + "/Data/x.dbc", "x"));
  QV_FUZZ_CHECK(WriteScratchFile(game + "/Readme.txt", "r"));
  QV_FUZZ_CHECK(symlink("Data", (game + "/Inside").c_str()) == 0);
  QV_FUZZ_CHECK(symlink("/", (game + "/Outside").c_str()) == 0);
  QV_FUZZ_CHECK(symlink("missing", (game + "/Dangling").c_str()) == 0);
  return ToBackslashes(game.c_str()) + "\\";
}

// A path taken from a list, joined to the game folder: one whose folder goes through the link out
// of it or the one that leads nowhere is refused, and a joined one is the game folder's.
void CheckJoin(GameFolderPaths& game, const Quorvane::STL::String& installPath, const Quorvane::STL::String& key) {
  Quorvane::STL::String joined;
  const InstallerStatus status = game.Join(key, "patch.lst", joined);
  const size_t separator = key.find_first_of("\\/");
  const bool throughLink = separator != Quorvane::STL::String::npos &&
                           (SameNoCase(key.substr(0, separator), "outside") || SameNoCase(key.substr(0, separator), "dangling"));
  if (throughLink) QV_FUZZ_CHECK(status.level == InstallerStatus::kError);
  if (status.level == InstallerStatus::kOk) QV_FUZZ_CHECK(joined == installPath + ToBackslashes(key));
}

}  // namespace

// Byte 0 picks the readers that see the rest after "patch.lst" (bit 0 "revert.lst", bit 1
// "hdfiles.lst", bit 2 "optional.lst", bit 3 an expansion list, bit 4 "delete.lst"). Whatever
// the lines, every path taken keeps inside the game folder, the list stays in its order, and
// every entry is found again by its path.
int PatchListParse(const uint8_t* data, size_t size) {
  if (size == 0 || size > (1u << 20)) return 0;
  const uint8_t mode = data[0];
  const char* text = reinterpret_cast<const char*>(data + 1);
  const size_t length = size - 1;

  PatchFileList list;
  const InstallerStatus read = ParsePatchListText(text, length, list, nullptr);
  QV_FUZZ_CHECK(read.level == InstallerStatus::kOk || read.level == InstallerStatus::kError);
  if (mode & 1) ParseRevertListText(text, length, list);
  HardDiskFileList disk;
  UninstallFolderNames names;
  if (mode & 2) {
    const InstallerStatus hd = ParseHardDiskListText(text, length, list, disk, names);
    QV_FUZZ_CHECK(hd.level == InstallerStatus::kOk || hd.level == InstallerStatus::kError);
    for (const auto& [key, entry] : disk) {
      QV_FUZZ_CHECK(IsRelativePatchPath(key));
      QV_FUZZ_CHECK(IsComponent(entry.component));
    }
    QV_FUZZ_CHECK(hd.level != InstallerStatus::kOk || names.size() == 2);
  }
  if (mode & 4) ParseOptionalListText(text, length, list);
  if (mode & 8) ParseExpansionListText(text, length, list);
  if (mode & 16) {
    DeleteList deletes;
    ParseDeleteListText(text, length, deletes);
    for (const Quorvane::STL::String& line : deletes) {
      const bool folder = line.size() >= 2 && line[0] == 'F' && line[1] == ':';
      QV_FUZZ_CHECK(IsRelativePatchPath(folder ? line.substr(2) : line));
    }
  }

  const Quorvane::STL::String installPath = MakeGame();
  GameFolderPaths game(installPath);
  for (const auto& [key, entry] : disk) CheckJoin(game, installPath, key);

  const Quorvane::STL::String* previous = nullptr;
  const PatchPathLess less;
  for (auto& [key, entry] : list) {
    QV_FUZZ_CHECK(IsRelativePatchPath(key));
    QV_FUZZ_CHECK(key.find('\\') == Quorvane::STL::String::npos);
    QV_FUZZ_CHECK(IsComponent(entry.component));
    QV_FUZZ_CHECK(entry.container.empty() || entry.container.back() == '\\');
    QV_FUZZ_CHECK(!entry.removed || (entry.located && entry.patchFile.empty()));
    QV_FUZZ_CHECK(!entry.inUninstallFolder || entry.onDisk);
    QV_FUZZ_CHECK(!entry.optional || entry.onDisk);
    if (previous != nullptr) QV_FUZZ_CHECK(!less(key, *previous));
    previous = &key;
    QV_FUZZ_CHECK(FindPatchEntry(list, key, entry.component) != list.end());
    CheckJoin(game, installPath, key);
  }
  return 0;
}

}  // namespace QuorvaneFuzz
