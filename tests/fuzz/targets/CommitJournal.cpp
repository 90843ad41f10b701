#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "ConflictManager/ConflictManager.h"
#include "Quorvane/Sys/File.h"
#include "fuzz/FuzzTargets.h"
#include "fuzz/targets/Scratch.h"

namespace QuorvaneFuzz {

namespace {

namespace fs = std::filesystem;

// The recovery is given the game folder as the one folder it may act in: a journal that moves or
// deletes anything beside it stops the run, but for the game folder's own staging and trash names.
constexpr bool kHeldToGameFolder = true;

constexpr char kGameToken = '@';

// The lexical form of a path: '\' as '/', relative to the working folder, "." and ".." folded.
std::string Normalized(std::string_view field) {
  std::string path(field);
  std::replace(path.begin(), path.end(), '\\', '/');
  if (path.empty() || path[0] != '/') path = ScratchFolder() + "/" + path;
  std::vector<std::string_view> parts;
  for (size_t start = 0; start <= path.size();) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const std::string_view part(path.data() + start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  std::string out;
  for (std::string_view part : parts) out.append("/").append(part);
  return out.empty() ? "/" : out;
}

// Nothing of the machine is handed to the recovery: a line keeps only when every tab-separated
// field of it (paths and all) lies strictly inside the scratch folder and holds no control
// character that some reader might take for a line end.
bool StaysInScratch(std::string_view line) {
  const std::string inside = ScratchFolder() + "/";
  for (size_t start = 0; start <= line.size();) {
    size_t end = line.find('\t', start);
    if (end == std::string_view::npos) end = line.size();
    const std::string_view field = line.substr(start, end - start);
    start = end + 1;
    if (std::any_of(field.begin(), field.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; })) {
      return false;
    }
    const std::string path = Normalized(field);
    if (path.size() <= inside.size() || path.compare(0, inside.size(), inside) != 0) return false;
  }
  return true;
}

// The input with '@' as the game folder, its lines kept as StaysInScratch allows. A last line
// without its line end stays one.
std::string JournalText(const uint8_t* data, size_t size, const std::string& game) {
  std::string text;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == static_cast<uint8_t>(kGameToken)) text += game;
    else text.push_back(static_cast<char>(data[i]));
  }
  std::string kept;
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    const bool whole = end != std::string::npos;
    if (!whole) end = text.size();
    const std::string_view line(text.data() + start, end - start);
    start = end + 1;
    if (!StaysInScratch(line)) continue;
    kept.append(line);
    if (whole) kept.push_back('\n');
  }
  return kept;
}

// "<game>.temp" or "<game>.Trash", with or without a random ".xxxxxxxx" before the word: the
// names a commit gives the game folder itself beside it.
bool IsGameStagingName(const fs::path& path, const std::string& game) {
  const std::string text = path.string();
  if (text.size() <= game.size() || text.compare(0, game.size(), game) != 0 || text[game.size()] != '.') return false;
  std::string rest = text.substr(game.size());
  if (rest.size() > 9 && rest[9] == '.' &&
      std::all_of(rest.begin() + 1, rest.begin() + 9, [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; })) {
    rest = rest.substr(9);
  }
  return rest == ".temp" || rest == ".Trash";
}

// Everything below the folder but the skipped subtrees and the game's staging names, by relative
// path: "/" for a folder, else the contents.
using Snapshot = std::map<std::string, std::string>;
Snapshot Take(const fs::path& root, const std::vector<fs::path>& skipped) {
  Snapshot snapshot;
  std::error_code error;
  for (fs::recursive_directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
    if (std::find(skipped.begin(), skipped.end(), it->path()) != skipped.end() ||
        IsGameStagingName(it->path(), skipped.front().string())) {
      if (it->is_directory()) it.disable_recursion_pending();
      continue;
    }
    const std::string name = fs::relative(it->path(), root).string();
    snapshot[name] = it->is_directory() ? std::string("/") : ReadScratchFile(it->path().string());
  }
  return snapshot;
}

void MakeGameFolder(const std::string& game, const std::string& outside) {
  QV_FUZZ_CHECK(WriteScratchFile(game + "/Data/base.vkr", "the installed archive"));
  QV_FUZZ_CHECK(WriteScratchFile(game + "/Data/base.vkr.1A2B3C4D.temp", "the new archive"));
  QV_FUZZ_CHECK(WriteScratchFile(game + "/Data/base.vkr.Trash", "the old archive"));
  QV_FUZZ_CHECK(WriteScratchFile(game + "/Readme.txt", "read me"));
  fs::create_directories(game + "/Empty.temp");
  fs::create_directories(game + "/Old/Kept");
  QV_FUZZ_CHECK(WriteScratchFile(outside + "/Settings.txt", "not the game's"));
  QV_FUZZ_CHECK(WriteScratchFile(outside + "/Data/base.vkr", "another game's archive"));
  fs::create_directories(outside + "/Empty");
}

}  // namespace

// The input is a commit journal left by a run killed during its commit ('@' stands for the game
// folder). Recovery runs in a game folder beside another folder, told that it may act only in the
// game folder; it reports what it could not finish, keeps the journal exactly then, and leaves
// everything outside the game folder alone.
int CommitJournalRecover(const uint8_t* data, size_t size) {
  const std::string game = ScratchPath("Game");
  const std::string outside = ScratchPath("Other");
  const std::string journal = game + ".commit-journal";
  MakeGameFolder(game, outside);
  const std::string text = JournalText(data, size, game);
  QV_FUZZ_CHECK(WriteScratchFile(journal, text));

  const std::vector<fs::path> skipped = {fs::path(game), fs::path(journal)};
  const Snapshot before = Take(ScratchFolder(), skipped);
  InstallerStatusList list;
  const Quorvane::STL::Vector<Quorvane::STL::String> folders = {game.c_str()};
  QV_FUZZ_CHECK(ConflictManager::RecoverInterruptedCommit(journal.c_str(), folders, list));
  const bool kept = Quorvane::File::Exists(journal.c_str()) != Quorvane::File::kKindMissing;
  QV_FUZZ_CHECK(kept == !list.empty());
  for (const InstallerStatus& status : list) QV_FUZZ_CHECK(status.level == InstallerStatus::kWarning && !status.text.empty());
  if (kHeldToGameFolder) QV_FUZZ_CHECK(Take(ScratchFolder(), skipped) == before);

  // A journal that is gone is no journal.
  if (!kept) {
    InstallerStatusList again;
    QV_FUZZ_CHECK(!ConflictManager::RecoverInterruptedCommit(journal.c_str(), folders, again) && again.empty());
  }
  return 0;
}

}  // namespace QuorvaneFuzz
