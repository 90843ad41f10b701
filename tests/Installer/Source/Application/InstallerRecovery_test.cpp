// The installer program killed with SIGKILL over the whole of a run (at random, inside the commit
// and the finishing step, and right after chosen renames: the first files moved aside, the
// registry's files, the install log, the staging folder put in place), then run again: the game
// folder, the registry, the shortcut and the install log are then all exactly as before the killed
// run or all exactly as after it, and nothing the killed run made is left in the game folder,
// beside it, in the registry's folders or in the temporary folder. Three runs are killed: an
// install over an older game, a patch run, and a fresh install into a folder that did not exist.
// QV_RECOVERY_KILLS sets the kills at random moments per kind of run (12; hundreds for a long run).
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "InstallerProcess.h"
#include "support/TempDir.h"

namespace {

using namespace InstallerProcess;
using QuorvaneTest::ReadWholeFile;
using QuorvaneTest::WriteWholeFile;

constexpr char kLogName[] = "Korrath Realms Install Log.html";
// Both the media's page and the built-in one frame an entry so.
constexpr char kEntryStart[] = "<h2>";
constexpr char kEntryEnd[] = "</pre>";

enum class Kind { kOverOlder, kPatch, kFresh };

// The renames right after (or right before) which a run is killed: the name a rename gives ends
// with the text (the n-th such rename). Before the rename of a written file its temporary file is
// all there is of it.
struct Moment {
  const char* suffix;
  int nth;
  bool before;
};
const Moment kMoments[] = {
    {".Trash", 1, false},           {".Trash", 3, false},        {".prefs", 1, false},
    {".prefs.commit", 1, false},    {".prefs.commit", 1, true},  {"Install Log.html.commit", 1, false},
    {"Install Log.html.commit", 1, true}, {"Install Log.html", 1, false}, {"Game", 1, false},
};

int KillsPerKind() {
  const char* text = std::getenv("QV_RECOVERY_KILLS");
  return text != nullptr && std::atoi(text) > 0 ? std::atoi(text) : 12;
}

std::vector<std::string> Listing(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string Joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += "[" + name + "]";
  return text;
}

// The install log's entries, the page's frame left out.
std::vector<std::string> LogEntries(const std::string& log) {
  std::vector<std::string> entries;
  for (size_t at = log.find(kEntryStart); at != std::string::npos; at = log.find(kEntryStart, at + 1)) {
    const size_t end = log.find(kEntryEnd, at);
    entries.push_back(log.substr(at, end == std::string::npos ? std::string::npos : end - at));
  }
  return entries;
}

// What one side (before or after the killed run) holds.
struct State {
  Tree game;                        // every file, folder and link, the install log aside
  std::string registry;             // the game's preference file, its aliases by path only
  std::vector<std::string> log;     // the install log's entries
  bool operator==(const State&) const = default;
};

class InstallerRecovery : public ::testing::TestWithParam<Kind> {
 protected:
  void SetUp() override {
    for (const char* tool : {"oggenc", "oggdec", "bsdiff", "bspatch", "objcopy"}) {
      if (!QuorvaneTest::HaveTool(tool)) GTEST_SKIP() << tool << " missing";
    }
    home_.root = temp_ / "Home";
    home_.Make();
    media_ = temp_ / "Media";
    patch_ = temp_ / "Patch";
    for (const std::string& folder : {media_, patch_}) {
      const bool isPatch = folder == patch_;
      const std::string command = std::string("\"") + QV_SAMPLE_MEDIA_PROGRAM + "\" " + (isPatch ? "--patch " : "") + "\"" +
                                  folder + "\" >/dev/null";
      ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }
    parent_ = temp_ / "Games";
    game_ = parent_ + "/Game";
    install_ = {"--tomes=" + media_, "--destination=" + game_, "--errors=" + home_.root + "/messages.log",
                "--conditions=CreateDesktopShortcut"};
  }

  std::vector<std::string> PatchArguments() const {
    return {"--tomes=" + patch_, "--errors=" + home_.root + "/messages.log",
            "--externallocalizationxml=" + patch_ + "/Localization.xml",
            "--externalproductdataxml=" + patch_ + "/ProductData.xml", "--weaksignaturecheck=1", "--skippostlaunch=1"};
  }

  std::string RegistryFile() const { return home_.root + "/data/Quorvane/Quorvane/com.quorvane.Korrath Realms.prefs"; }

  State Take() const {
    State state;
    state.game = QuorvaneTest::ReadFolderTree(game_, {.linksByTarget = true});
    state.game.erase(kLogName);
    std::string registry = fs::exists(RegistryFile()) ? ReadWholeFile(RegistryFile()) : std::string();
    // An alias holds the folder's inode as well, which a fresh install makes anew each time.
    std::string plain;
    size_t start = 0;
    while (start < registry.size()) {
      size_t end = registry.find('\n', start);
      if (end == std::string::npos) end = registry.size();
      std::string line = registry.substr(start, end - start);
      if (line.rfind("QVAL", 0) == 0) line = line.substr(line.rfind('%') + 1);
      plain += line + "\n";
      start = end + 1;
    }
    state.registry = plain;
    const std::string log = game_ + "/" + kLogName;
    if (fs::exists(log)) state.log = LogEntries(ReadWholeFile(log));
    return state;
  }

  // The old side is kept as copies of the game's parent folder and of the registry's folder.
  void Keep() {
    fs::remove_all(temp_ / "Kept");
    fs::create_directories(temp_ / "Kept");
    if (fs::exists(parent_)) fs::copy(parent_, temp_ / "Kept/Games", fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    fs::copy(home_.root + "/data", temp_ / "Kept/data", fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  }
  // The game folder itself stays when both sides have it: the registry names it by its inode too.
  void Restore() {
    const std::string kept = temp_ / "Kept/Games/Game";
    for (const std::string& name : Listing(parent_)) {
      if (name != "Game" || !fs::exists(kept)) fs::remove_all(parent_ + "/" + name);
    }
    for (const std::string& name : Listing(game_)) fs::remove_all(game_ + "/" + name);
    if (fs::exists(kept)) {
      fs::create_directories(game_);
      for (const std::string& name : Listing(kept)) {
        fs::copy(kept + "/" + name, game_ + "/" + name, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
      }
    }
    fs::remove_all(home_.root + "/data");
    fs::copy(temp_ / "Kept/data", home_.root + "/data", fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  }

  QuorvaneTest::TempDir temp_;
  Home home_;
  std::string media_, patch_, parent_, game_;
  std::vector<std::string> install_;
};

TEST_P(InstallerRecovery, EveryKilledRunEndsAllOldOrAllNewWithNothingLeft) {
  const Kind kind = GetParam();
  // The old side.
  if (kind != Kind::kFresh) {
    Result seed = RunInstaller(home_, install_, "seed");
    ASSERT_EQ(seed.status, 0) << seed.Texts();
  }
  if (kind == Kind::kOverOlder) {
    // An earlier edition: other files and another build in the registry.
    WriteWholeFile(game_ + "/Readme.txt", "The readme of an earlier edition.\r\n");
    fs::remove(game_ + "/Docs/Manual.txt");
    std::string registry = ReadWholeFile(RegistryFile());
    const size_t build = registry.find("Build\n26\n");
    ASSERT_NE(build, std::string::npos) << registry;
    registry.replace(build, 9, "Build\n25\n");
    WriteWholeFile(RegistryFile(), registry);
  }
  Keep();
  const State old = Take();
  const std::vector<std::string> arguments = kind == Kind::kPatch ? PatchArguments() : install_;

  // The new side, and how long a run takes.
  const auto started = Clock::now();
  const Result whole = RunInstaller(home_, arguments, "whole");
  const unsigned length = static_cast<unsigned>(
      std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - started).count());
  ASSERT_EQ(whole.status, 0) << whole.Texts();
  const State fresh = Take();
  ASSERT_FALSE(fresh.game == old.game);
  // A patch run's data has no log page of its own: it starts the page anew.
  const bool patch = kind == Kind::kPatch;
  ASSERT_EQ(fresh.log.size(), patch ? 1 : old.log.size() + 1);

  std::vector<std::string> recovery = arguments;
  recovery.push_back("--nondestructive=1");
  std::mt19937 random(20261228u + static_cast<unsigned>(kind));
  int olds = 0, news = 0;
  // Every chosen moment once, then kills at random moments and inside the commit and finishing.
  const int moments = static_cast<int>(std::size(kMoments));
  const int kills = moments + KillsPerKind();
  for (int kill = 0; kill < kills; ++kill) {
    Restore();
    std::string label;
    std::vector<std::string> wrapper;
    Process run;
    if (kill < moments) {
      const Moment& moment = kMoments[kill];
      label = std::string(moment.before ? "before" : "after") + " the rename to *" + moment.suffix + " #" +
              std::to_string(moment.nth);
      // The program's own sanitizer runtime comes first; the preloaded library brings none.
      const char* asan = std::getenv("ASAN_OPTIONS");
      wrapper = {"/usr/bin/env", std::string("LD_PRELOAD=") + QV_KILL_AFTER_RENAME_LIBRARY,
                 std::string("ASAN_OPTIONS=") + (asan != nullptr && asan[0] != '\0' ? std::string(asan) + ":" : "") +
                     "verify_asan_link_order=0",
                 std::string("QV_KILL_AFTER_RENAME_TO=") + moment.suffix,
                 "QV_KILL_AFTER_RENAME_COUNT=" + std::to_string(moment.nth)};
      if (moment.before) wrapper.push_back("QV_KILL_BEFORE_RENAME=1");
      run = Start(home_, arguments, "killed", wrapper);
    } else if (kill % 2 == 1) {
      run = Start(home_, arguments, "killed");
      const char* phase = kill % 4 == 1 ? "[Committing]" : "[Finishing]";
      const auto deadline = Clock::now() + std::chrono::seconds(60);
      siginfo_t ended{};
      while (ReadWholeFile(run.outPath).find(phase) == std::string::npos && Clock::now() < deadline &&
             waitid(P_PID, static_cast<id_t>(run.pid), &ended, WEXITED | WNOHANG | WNOWAIT) == 0 && ended.si_pid == 0) {
        std::this_thread::sleep_for(std::chrono::microseconds(100));
      }
      const unsigned delay = static_cast<unsigned>(random() % 3000);
      std::this_thread::sleep_for(std::chrono::microseconds(delay));
      label = std::string(phase) + " + " + std::to_string(delay) + " us";
    } else {
      run = Start(home_, arguments, "killed");
      const unsigned delay = static_cast<unsigned>(random() % (length + 1));
      std::this_thread::sleep_for(std::chrono::microseconds(delay));
      label = std::to_string(delay) + " us of " + std::to_string(length);
    }
    // A run with the preloaded library kills itself.
    if (wrapper.empty()) ::kill(run.pid, SIGKILL);
    const int status = Wait(run);
    EXPECT_TRUE(Killed(status) || ExitedWith(status, 0)) << label << " status " << status << "\n"
                                                         << ReadWholeFile(run.errPath);

    const Result put = RunInstaller(home_, recovery, "recovery");
    // A patch run finds the patched game refused by the patch's own condition; any other ends
    // with its own install undone.
    EXPECT_TRUE(put.status == 1 || (kind == Kind::kPatch && put.status == 2)) << label << "\n" << put.Texts();
    State after = Take();
    // The recovery run's own entry heads the log when it got as far as writing one.
    const bool ownEntry = put.status == 1 && !after.log.empty() &&
                          (after.log.size() == old.log.size() + 1 || after.log.size() == fresh.log.size() + 1);
    if (ownEntry) after.log.erase(after.log.begin());
    // A patch run that got as far starts the page anew, so the log tells nothing then.
    const bool logTells = !patch || put.status == 2;
    const bool isOld = after.game == old.game;
    if (isOld) {
      ++olds;
      EXPECT_EQ(after.registry, old.registry) << label;
      if (logTells) {
        EXPECT_EQ(after.log, old.log) << label;
      }
    } else {
      ++news;
      EXPECT_TRUE(after.game == fresh.game) << label << "\n" << Differences(after.game, fresh.game);
      EXPECT_EQ(after.registry, fresh.registry) << label;
      if (logTells) {
        EXPECT_EQ(after.log.size(), fresh.log.size()) << label;
      }
      // The earlier entries stay as they were, below the killed run's own.
      if (!patch && after.log.size() == old.log.size() + 1) {
        EXPECT_TRUE(std::equal(old.log.begin(), old.log.end(), after.log.begin() + 1)) << label;
      }
    }
    // Nothing left beside the game, in the registry's folders or in the temporary folder.
    const std::vector<std::string> beside = Listing(parent_);
    EXPECT_TRUE(beside.empty() || beside == std::vector<std::string>{"Game"}) << label << " " << Joined(beside);
    for (const char* folder : {"/data/Quorvane/Quorvane", "/data/Quorvane/Preferences"}) {
      for (const std::string& name : Listing(home_.root + folder)) {
        EXPECT_TRUE(name.size() > 6 && name.compare(name.size() - 6, 6, ".prefs") == 0) << label << " " << name;
      }
    }
    for (const std::string& name : Listing(home_.root + "/tmp")) {
      const std::string owner = home_.root + "/tmp/" + name + "/Owner";
      ADD_FAILURE() << label << ": left " << name << " (owner " << (fs::exists(owner) ? ReadWholeFile(owner) : "none")
                    << "; " << Joined(Listing(home_.root + "/tmp/" + name)) << ")";
    }
    if (::testing::Test::HasFailure()) {
      std::printf("first failure after: %s\n%s\n", label.c_str(), put.Texts().c_str());
      break;
    }
  }
  std::printf("%d kills: %d ended old, %d new\n", kills, olds, news);
  EXPECT_GT(olds, 0);
  EXPECT_GT(news, 0);
}

INSTANTIATE_TEST_SUITE_P(Runs, InstallerRecovery, ::testing::Values(Kind::kOverOlder, Kind::kPatch, Kind::kFresh),
                         [](const ::testing::TestParamInfo<Kind>& run) {
                           switch (run.param) {
                             case Kind::kOverOlder: return std::string("InstallOverOlder");
                             case Kind::kPatch: return std::string("Patch");
                             default: return std::string("FreshIntoMissingFolder");
                           }
                         });

}  // namespace
