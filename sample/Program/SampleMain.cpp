// The installer's main job on the built-in sample: builds the sample media in a private folder and
// installs them through every pass of the install script into a game folder, with the
// application's own services, then says what it did.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "Application/ApplicationServices.h"
#include "Application/InstallLog.h"
#include "Application/InstallerFolders.h"
#include "Application/InstallerOptions.h"
#include "ConflictManager/ConflictManager.h"
#include "ConflictManager/InstallerPaths.h"
#include "Operations/FileOperationList.h"
#include "Quorvane/Sys/Using.h"
#include "Quorvane/Vakra/ZFile.h"
#include "Repack/JobPools.h"
#include "Sample/MediaTools.h"
#include "Sample/SampleMedia.h"
#include "Sample/ScriptPasses.h"
#include "ScriptModel/Conditions.h"
#include "ScriptModel/InstallerJobController.h"
#include "ScriptModel/InstallerLocalization.h"
#include "ScriptModel/SymbolTables.h"
#include "ScriptModel/TextUtilities.h"
#include "Shared/ZRegCompat/ZRegCompat.h"

namespace {

namespace fs = std::filesystem;

// Left in a game folder this program made, so that a later run may clear it and no other folder.
const char kMarker[] = ".sample-game";

void PrintUsage() {
  std::printf(
      "Usage: sample [GAME_FOLDER]\n"
      "Builds the sample installation media of a small game and installs them into GAME_FOLDER\n"
      "(default: %s), through every pass of their install script.\n"
      "The folder is made anew on each run; an existing folder is cleared only when it is empty\n"
      "or an earlier run of this program made it. Registry values go to a private folder that\n"
      "is removed afterwards, with the media.\n",
      QV_SAMPLE_DEFAULT_GAME);
}

// The sample media carry no interface texts, so a key would show as "<Key>" with its arguments
// glued in ("<InstalledFile/game/Readme.txt>"). The sample's own texts for the keys its run logs;
// any other key still shows as written.
void DefineSampleTexts() {
  static const struct {
    const char* key;
    const char* text;
  } kTexts[] = {
      {"Installing%sTo%sOn%s", "Installing \"%s\" to \"%s\" on %s."},
      {"Installing%s", "Installing \"%s\"."},
      {"InstalledFolder%s", "Installed folder \"%s\"."},
      {"InstalledFile%s", "Installed file \"%s\"."},
      {"CreatedShortcut%s", "Created shortcut \"%s\"."},
      {"InstallSuccessful", "The installation succeeded."},
      {"Error%dOpening%s", "Error %d opening \"%s\"."},
      {"Error%dOpening%sInArchive%s", "Error %d opening \"%s\" in archive \"%s\"."},
      {"ContactTechSupport", "Contact technical support."},
  };
  for (const auto& entry : kTexts) GetInstallerLocalization().Define(entry.key, entry.text);
}

// The install log's lines as text: they are kept escaped for its page.
std::string Unescaped(const std::string& text) {
  static const struct {
    const char* entity;
    char c;
  } kEntities[] = {{"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}, {"&amp;", '&'}};
  std::string out;
  for (size_t i = 0; i < text.size();) {
    bool replaced = false;
    for (const auto& entry : kEntities) {
      const size_t length = std::strlen(entry.entity);
      if (text.compare(i, length, entry.entity) == 0) {
        out += entry.c;
        i += length;
        replaced = true;
        break;
      }
    }
    if (!replaced) out += text[i++];
  }
  // Lines end in CR LF on the page.
  std::string lines;
  for (char c : out) {
    if (c != '\r') lines += c;
  }
  return lines;
}

// Whether the game folder may be cleared: missing, empty or made by an earlier run of this program.
// Nothing is changed yet.
bool MayUseGameFolder(const fs::path& game) {
  std::error_code error;
  if (!fs::exists(game, error)) return true;
  if (!fs::is_directory(game, error)) {
    std::fprintf(stderr, "sample: %s exists and is no folder.\n", game.c_str());
    return false;
  }
  if (!fs::is_empty(game, error) && !fs::exists(game / kMarker, error)) {
    std::fprintf(stderr, "sample: %s is not empty and was not made by this program; name another folder.\n",
                 game.c_str());
    return false;
  }
  return true;
}

// Empties the game folder (MayUseGameFolder allowed it) and marks it as this program's.
bool MakeGameFolderAnew(const fs::path& game) {
  std::error_code error;
  fs::remove_all(game, error);
  if (error) {
    std::fprintf(stderr, "sample: cannot clear %s: %s\n", game.c_str(), error.message().c_str());
    return false;
  }
  fs::create_directories(game, error);
  if (error) {
    std::fprintf(stderr, "sample: cannot make %s: %s\n", game.c_str(), error.message().c_str());
    return false;
  }
  if (!QuorvaneSample::WriteBytes((game / kMarker).string(), "")) {
    std::fprintf(stderr, "sample: cannot write in %s: %s\n", game.c_str(), std::strerror(errno));
    return false;
  }
  return true;
}

// Each run holds a lock on a file in its private folder while it lives; the kernel lets go of it
// however the run ends. A folder whose lock can be taken was left by a run that was killed.
constexpr char kPrivatePrefix[] = "quorvane-sample-";
constexpr char kRunLock[] = "run.lock";

// Answers the descriptor that holds the lock (kept open for the run), or -1.
int LockPrivateFolder(const fs::path& work) {
  // Made under another name and locked first, so that no other run ever sees it unlocked.
  const fs::path making = work / (std::string(kRunLock) + ".new");
  const int fd = open(making.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return -1;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0 || rename(making.c_str(), (work / kRunLock).c_str()) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

void RemoveFoldersOfKilledRuns(const fs::path& base) {
  std::error_code error;
  for (auto it = fs::directory_iterator(base, error); !error && it != fs::directory_iterator(); it.increment(error)) {
    const std::string name = it->path().filename().string();
    std::error_code ignored;
    if (name.rfind(kPrivatePrefix, 0) != 0 || !fs::is_directory(fs::symlink_status(it->path(), ignored))) continue;
    const int fd = open((it->path() / kRunLock).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) continue;  // not made by this program, or a run still setting up
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) fs::remove_all(it->path(), ignored);
    close(fd);
  }
}

void PrintSummary(const fs::path& game, const QuorvaneSample::ScriptRun& run,
                  const QuorvaneSample::SampleMedia& media) {
  const bool done = run.committed && run.passesDone == 6;
  std::printf("Sample install: %s (%d of 6 passes, %s).\n", done ? "done" : "FAILED", run.passesDone,
              run.committed ? "committed" : "nothing kept");
  std::printf("Game folder: %s\n", game.c_str());
  if (run.load.level != 0) std::printf("  script: %s\n", run.load.text.c_str());
  for (const InstallerStatus& status : run.issues) {
    const char* kind = status.level >= InstallerStatus::kError ? "error" : "warning";
    std::printf("  %s: %s\n", kind, status.text.c_str());
  }
  const std::string log = Unescaped(GetInstallLog().Entries().c_str());
  std::printf("Install log:\n");
  // The script asks, inside a nonfatal block, for a file the media lack: its error line is
  // expected, and the install goes on without that one output.
  const std::string deliberate = (fs::path(media.folder) / media.missingInput).string();
  bool explained = false;
  for (size_t at = 0; at < log.size();) {
    size_t end = log.find('\n', at);
    if (end == std::string::npos) end = log.size();
    const std::string line = log.substr(at, end - at);
    std::printf("  %s\n", line.c_str());
    if (!explained && line.find(deliberate) != std::string::npos) {
      std::printf("    (expected: the sample's script asks, in a nonfatal block, for %s, which the media lack on\n"
                  "    purpose; the install goes on without %s)\n",
                  media.missingInput.c_str(), media.missingOutput.c_str());
      explained = true;
    }
    at = end + 1;
  }
  if (!done) return;
  std::printf("Files installed:\n");
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(game, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error)) {
    const fs::path relative = it->path().lexically_relative(game);
    if (relative == kMarker) continue;
    if (it->is_symlink(error)) {
      std::printf("  %-28s -> %s\n", relative.c_str(), fs::read_symlink(it->path(), error).c_str());
    } else if (it->is_regular_file(error)) {
      std::printf("  %-28s %10ju bytes\n", relative.c_str(), static_cast<uintmax_t>(it->file_size(error)));
    }
  }
  std::printf("Archive Data/base.vkr: %zu entries from the media, %zu marked deleted.\n", media.archiveFiles.size(),
              media.deletedEntries.size());
  char folder[1024] = {};
  int32_t build = 0;
  if (ZRegLoadText("SampleGame", "Folder", 1, folder, sizeof folder) &&
      ZRegLoadNumber("SampleGame", "Build", 1, &build)) {
    std::printf("Registry (user, SampleGame): Folder = %s, Build = %d\n", folder, build);
  }
}

// Finishes or undoes the commit of an earlier run that was killed during it.
// False when a journal is left: it names what the recovery could not put right (or would not
// touch), and a new commit would write over it, so the install waits until someone looked into it.
bool RecoverInterruptedInstall(const fs::path& game, const std::string& journal) {
  InstallerStatusList recovered;
  const bool interrupted = ConflictManager::RecoverInterruptedCommit(journal.c_str(), GetLocationRoots(), recovered);
  std::error_code error;
  const bool left = fs::exists(fs::symlink_status(journal, error));
  if (interrupted && !left) std::printf("An interrupted install into %s was put right first.\n", game.c_str());
  if (left) std::printf("An interrupted install into %s could not be put right:\n", game.c_str());
  for (const InstallerStatus& status : recovered) std::printf("  %s\n", status.text.c_str());
  if (left) {
    std::printf("Nothing was installed; the journal %s is left for you to look into (remove it to install).\n",
                journal.c_str());
  }
  return !left;
}

// Every pass of the media's script into the prepared game folder; 0 when it was all installed.
int Install(const fs::path& game, const std::string& journal, const fs::path& mediaFolder,
            const QuorvaneSample::SampleMedia& media) {
  GetConflictManager().SetJournalPath(journal.c_str());
  // The commit stays open through the postflight and the registry's flush, so a run killed
  // in between is undone by the next one rather than left half new.
  GetConflictManager().HoldCommitOpen(true);

  FileOperationList list;
  QuorvaneSample::ScriptRun run =
      QuorvaneSample::RunScript(list, QuorvaneSample::ReadBytes((mediaFolder / "InstallerFileList.xml").string()));
  GetInstallerState().CancelAndWait();
  ZRegFlush();
  GetConflictManager().FinishCommit(run.issues);
  PrintSummary(game, run, media);
  list.Clear();
  return run.committed && run.passesDone == 6 ? 0 : 1;
}

int Run(const fs::path& game) {
  if (!MayUseGameFolder(game)) return 1;
  for (const char* tool : {"oggenc", "oggdec", "bsdiff", "bspatch"}) {
    if (!QuorvaneSample::HaveTool(tool)) {
      std::fprintf(stderr, "sample: %s is missing; scripts/install-deps.sh installs it.\n", tool);
      return 1;
    }
  }
  const char* tmp = getenv("TMPDIR");
  const std::string base = tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp";
  RemoveFoldersOfKilledRuns(base);
  std::string pattern = base + "/" + kPrivatePrefix + "XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    std::fprintf(stderr, "sample: cannot make a private folder under %s: %s\n", base.c_str(), std::strerror(errno));
    return 1;
  }
  const fs::path work = pattern;
  const int lock = LockPrivateFolder(work);
  if (lock < 0) {
    std::fprintf(stderr, "sample: cannot lock the private folder %s: %s\n", work.c_str(), std::strerror(errno));
    std::error_code ignored;
    fs::remove_all(work, ignored);
    return 1;
  }
  const fs::path mediaFolder = work / "Media";
  std::error_code error;
  fs::create_directories(mediaFolder, error);
  // This process's registry lives in the private folder, not in the user's own preferences.
  setenv("XDG_DATA_HOME", (work / "UserData").c_str(), 1);

  int result = 1;
  {
    Quorvane::Using::GlobalUse use;
    QuorvaneSample::SampleMedia media;
    if (!QuorvaneSample::BuildSampleMedia(mediaFolder.string(), &media)) {
      std::fprintf(stderr, "sample: the sample media could not be made in %s.\n", mediaFolder.c_str());
    } else {
      fs::create_directories(ZRegGetUserPreferencesFolder(), error);
      // Start-up as the application does it: the options (the media are the installer's base
      // folder), the folders, the services, the pools and the archive library's base path.
      const std::string tomes = "--tomes=" + mediaFolder.string();
      const char* arguments[] = {"sample", tomes.c_str(), nullptr};
      GetInstallerOptions().Parse(2, arguments);
      InstallerFolders::ComputeStartupFolders(GetInstallerOptions());
      RegisterApplicationServices();
      SetUpJobPools();
      ZFileSetBasePath("/");
      // The player asked for shortcuts.
      GetConditions().SetCondition("CreateDesktopShortcut", true);
      DefineSampleTexts();
      GetInstallerState().InstallPath = ToBackslashes(game.c_str()) + "\\";

      // The commit keeps its journal beside the game folder, so that a run killed during the
      // commit is finished or undone by the next one: before the folder is cleared, while what
      // the journal names is still there. The recovery acts only inside the run's own location
      // roots, whatever the journal says.
      const std::string journal = game.string() + ".commit-journal";
      if (RecoverInterruptedInstall(game, journal) && MakeGameFolderAnew(game)) {
        result = Install(game, journal, mediaFolder, media);
      }
    }
  }
  fs::remove_all(work, error);
  close(lock);
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> folders;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      PrintUsage();
      return 0;
    }
    if (argv[i][0] == '-') {
      std::fprintf(stderr, "sample: unknown option %s (see --help)\n", argv[i]);
      return 2;
    }
    folders.push_back(argv[i]);
  }
  if (folders.size() > 1) {
    std::fprintf(stderr, "sample: give at most one game folder (see --help)\n");
    return 2;
  }
  if (!folders.empty() && folders[0].empty()) {
    std::fprintf(stderr,
                 "sample: the game folder's name is empty; name a folder, or none for the default (see --help)\n");
    return 2;
  }
  std::error_code error;
  const fs::path game = fs::absolute(folders.empty() ? fs::path(QV_SAMPLE_DEFAULT_GAME) : fs::path(folders[0]), error);
  if (error) {
    std::fprintf(stderr, "sample: %s: %s\n", folders[0].c_str(), error.message().c_str());
    return 2;
  }
  return Run(game.lexically_normal());
}
