// The installer program run as a process on the sample installation disc: a whole install checked
// byte by byte with its install log and message log; each way start-up fails, with its message and
// exit status; the command line; hidden mode against the stand-in launcher, also one that vanishes
// during the run; a stop at several points of the run, which leaves the game folder as it was; the
// installed game then patched by the sample patch; the desktop notification of a finished install,
// on a session bus of the test's own; the libraries a run without windows never maps.
#include <gtest/gtest.h>
#include <sys/file.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <memory>

#include "InstallerProcess.h"
#include "SampleDiscProgram.h"
#include "Quorvane/Sys/Using.h"
#include "Sample/SampleMedia.h"
#include "Sample/SamplePatch.h"
#include "support/ChildProcess.h"
#include "support/LauncherStandIn.h"
#include "support/ScopedEnvironment.h"
#include "support/TempDir.h"
#include "support/ZFileArchives.h"

namespace {

using namespace InstallerProcess;
using QuorvaneTest::LauncherStandIn;
using QuorvaneTest::ReadWholeFile;
using QuorvaneTest::WriteWholeFile;

// A file of the player's own in the game folder, which the script never names.
constexpr char kUserFile[] = "My Notes.txt";
constexpr char kUserText[] = "the player's own notes\n";

std::string Slashes(std::string path) {
  for (char& c : path) c = c == '\\' ? '/' : c;
  return path;
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class InstallerProgram : public SampleDiscProgram {
 protected:
  void SetUp() override {
    SampleDiscProgram::SetUp();
    if (IsSkipped()) return;
    WriteWholeFile(game + "/" + kUserFile, kUserText);
  }

  std::string Media() const { return sample->folder; }
  // A run on the disc into the game folder, its status lists in the message log.
  std::vector<std::string> Arguments(std::vector<std::string> more = {}) const {
    std::vector<std::string> arguments = {"--tomes=" + Media(), "--destination=" + game, "--errors=" + messages};
    arguments.insert(arguments.end(), more.begin(), more.end());
    return arguments;
  }
  // What the folder held before the run: the player's file alone.
  Tree Before() const { return Tree{{kUserFile, kUserText}}; }

  // Nothing of the run is left in its temporary folder.
  void ExpectTemporaryFolderEmpty() const {
    for (const auto& entry : fs::directory_iterator(home.root + "/tmp")) ADD_FAILURE() << "left behind: " << entry.path();
  }
};

TEST_F(InstallerProgram, InstallsTheSampleGameByteForByte) {
  const Result run = RunInstaller(home, Arguments({"--conditions=CreateDesktopShortcut"}));
  ASSERT_EQ(run.status, 0) << run.Texts();

  for (const auto& archiveEntries : sample->archives) {
    const std::string& path = archiveEntries.first;
    const auto& entries = archiveEntries.second;
    ASSERT_TRUE(QuorvaneTest::WithArchive(game + "/" + Slashes(path), 0, [&](Quorvane::Vakra::Archive* archive) {
      for (const auto& [name, bytes] : entries) {
        EXPECT_TRUE(QuorvaneTest::ReadOrMissing(archive, name) == bytes) << path << ": " << name;
      }
      for (const std::string& name : sample->deletedEntries[path]) {
        EXPECT_EQ(QuorvaneTest::ReadOrMissing(archive, name), "<missing>") << path << ": " << name;
      }
    })) << path;
  }
  for (const QuorvaneSample::SampleGameFile& file : sample->game.files) {
    EXPECT_TRUE(ReadWholeFile(game + "/" + Slashes(file.name)) == file.contents) << file.name;
  }
  for (const auto& [name, bytes] : sample->looseFiles) EXPECT_TRUE(ReadWholeFile(game + "/" + name) == bytes) << name;
  EXPECT_FALSE(fs::exists(game + "/" + sample->missingOutput));
  // The "conditions" option set the condition the shortcut depends on.
  EXPECT_EQ(fs::read_symlink(game + "/" + sample->shortcut), fs::path(game + "/" + sample->shortcutTarget));
  EXPECT_EQ(ReadWholeFile(game + "/" + kUserFile), kUserText);
  // Nothing installed is writable by other users of the machine.
  for (const auto& entry : fs::recursive_directory_iterator(game)) {
    if (entry.is_symlink()) continue;
    EXPECT_EQ(entry.status().permissions() & fs::perms::others_write, fs::perms::none) << entry.path();
  }

  // The install log in the game folder: the run's title, the nonfatal block's failure, what the
  // commit installed.
  const std::string log = ReadWholeFile(game + "/Korrath Realms Install Log.html");
  EXPECT_TRUE(Contains(log, "Installing &quot;Korrath Realms&quot; to")) << log;
  EXPECT_TRUE(Contains(log, "Docs/missing.txt")) << log;
  EXPECT_TRUE(Contains(log, "Installed file &quot;" + game + "/Data/common.VKR&quot;")) << log;
  // The message log: the run's one status list, success with the nonfatal block's skipped step,
  // answered with its default button.
  const std::string log2 = ReadWholeFile(messages);
  EXPECT_TRUE(Contains(log2, "====  Message Log ")) << log2;
  EXPECT_TRUE(Contains(log2, "WARNING: The installation succeeded with warnings: 1 failed step(s) were skipped")) << log2;
  EXPECT_TRUE(Contains(log2, "CLICKED: OK")) << log2;
  // The progress as plain lines (the output is no terminal), up to the end.
  EXPECT_TRUE(Contains(run.out, "[Validating]")) << run.out;
  EXPECT_TRUE(Contains(run.out, "[Installing]")) << run.out;
  EXPECT_TRUE(Contains(run.out, "[Committing]")) << run.out;
  EXPECT_TRUE(Contains(run.out, "[Done] 100%")) << run.out;
  EXPECT_EQ(run.out.find('\r'), std::string::npos);
  // No interface call came from another thread: the layer would have said so and stopped.
  EXPECT_FALSE(Contains(run.err, "off the interface thread")) << run.err;
  ExpectTemporaryFolderEmpty();
  EXPECT_FALSE(fs::exists(game + ".commit-journal"));

  // A second run installs over the first and leaves the same game; only the uninstall data
  // differs, as the folders it made are no longer new.
  // It runs from the folder above the disc and the game, which it is given by relative names.
  Tree first = Snapshot(game);
  const fs::path media(Media());
  const std::string up = media.parent_path().string();
  const std::string relativeGame = fs::relative(game, up).string();
  const Result again = RunInstaller(home,
                                    {"--tomes=" + media.filename().string(), "--destination=" + relativeGame,
                                     "--errors=" + messages, "--conditions=CreateDesktopShortcut"},
                                    "again", {"env", "-C", up});
  ASSERT_EQ(again.status, 0) << again.Texts();
  Tree second = Snapshot(game);
  first.erase("Uninstall.xml");
  second.erase("Uninstall.xml");
  EXPECT_TRUE(second == first) << Differences(second, first);
}

TEST_F(InstallerProgram, EachStartupFailureEndsWithItsMessageAndStatus) {
  // The lock another installer holds; this process holds it here.
  const std::string lockPath = home.root + "/run/(Quorvane) Korrath Realms Installer.lock";
  const std::string emptyData = temp / "Empty";
  fs::create_directories(emptyData);
  const std::string productData = temp / "ProductData.xml";
  std::string data = sample->dataFiles.at("InstallCD\\ALL\\ProductData.xml");
  data.insert(data.find("</product_data>"), "UIRequiredSpace              0xFFFFFFFF\n");
  WriteWholeFile(productData, data);

  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    std::vector<std::string> wrapper;
    const char* shown;
    bool inMessageLog;
  };
  // Free space below 4 GiB: the temporary data folder on a small file system of its own.
  const std::string small = home.root + "/tmp";
  const std::vector<std::string> smallDisk = {"unshare", "-m", "sh", "-c",
                                              "mount -t tmpfs -o size=4m tmpfs \"$0\" && exec \"$@\"", small};
  const std::vector<Case> cases = {
      {"no internal archive", {"--tomes=" + emptyData}, {}, "holds no installation data", true},
      {"Localization.xml missing", {"--externallocalizationxml=" + (temp / "missing.xml")}, {},
       "The file \"Localization.xml\" could not be loaded.", true},
      {"not enough space", {"--externalproductdataxml=" + productData}, smallDisk,
       "The disk is too full for Korrath Realms.", true},
      {"another installer running", {}, {}, "another installer is running", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(messages);
    int lock = -1;
    if (std::string(c.name) == "another installer running") {
      lock = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
      ASSERT_GE(lock, 0);
      ASSERT_EQ(flock(lock, LOCK_EX | LOCK_NB), 0);
    }
    if (!c.wrapper.empty()) {
      int status = -1;
      QuorvaneTest::RunCommand("unshare -m sh -c 'mount -t tmpfs -o size=1m tmpfs /mnt' 2>/dev/null", &status);
      if (status != 0) {
        std::printf("skipped \"%s\": no mount namespace with a file system of its own here\n", c.name);
        continue;
      }
    }
    std::vector<std::string> arguments = Arguments();
    // A later option replaces an earlier one.
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    const Result run = RunInstaller(home, arguments, "startup", c.wrapper);
    if (lock >= 0) close(lock);
    EXPECT_EQ(run.status, 2) << run.Texts();
    if (c.inMessageLog) {
      const std::string log = ReadWholeFile(messages);
      EXPECT_TRUE(Contains(log, c.shown)) << log << run.Texts();
      EXPECT_TRUE(Contains(log, "CLICKED: ")) << log;
    } else {
      EXPECT_TRUE(Contains(run.err, c.shown)) << run.Texts();
      EXPECT_FALSE(fs::exists(messages));
    }
    // Nothing was installed, nothing left behind.
    EXPECT_TRUE(Snapshot(game) == Before()) << Differences(Snapshot(game), Before());
    EXPECT_FALSE(Contains(run.out, "[Installing]")) << run.out;
  }
}

// A destination below folders that do not exist yet: they are made and the game goes there. One
// below a file cannot be made: start-up says which folder and nothing is made.
TEST_F(InstallerProgram, TheDestinationsMissingFoldersAreMadeOrNamedWhenTheyCannotBe) {
  const std::string deep = temp / "New/Games/Korrath";
  const Result made = RunInstaller(home, {"--tomes=" + Media(), "--destination=" + deep, "--errors=" + messages,
                                          "--nopatchnotes=1"});
  ASSERT_EQ(made.status, 0) << made.Texts() << ReadWholeFile(messages);
  for (const auto& [name, bytes] : sample->looseFiles) EXPECT_TRUE(ReadWholeFile(deep + "/" + name) == bytes) << name;

  WriteWholeFile(temp / "Plain", "a file, not a folder\n");
  fs::remove(messages);
  const Result refused = RunInstaller(home, {"--tomes=" + Media(), "--destination=" + (temp / "Plain/Sub/Game"),
                                             "--errors=" + messages}, "refused");
  EXPECT_EQ(refused.status, 2) << refused.Texts();
  const std::string log = ReadWholeFile(messages);
  EXPECT_TRUE(Contains(log, "Could not create the folder \"" + (temp / "Plain/Sub") + "\"")) << log << refused.Texts();
  EXPECT_EQ(ReadWholeFile(temp / "Plain"), "a file, not a folder\n");
  EXPECT_FALSE(Contains(refused.out, "[Installing]")) << refused.out;
}

// Without a message log the status list is a dialog of the interface layer, answered with its
// default button by the responder of a run without windows, and written to standard error.
TEST_F(InstallerProgram, WithoutAMessageLogTheDialogGetsItsDefaultAnswer) {
  const std::string emptyData = temp / "Empty";
  fs::create_directories(emptyData);
  const Result run = RunInstaller(home, {"--tomes=" + emptyData, "--destination=" + game}, "dialog");
  EXPECT_EQ(run.status, 2) << run.Texts();
  EXPECT_TRUE(Contains(run.err, "Quorvane Updater was unable to start up.")) << run.Texts();
  EXPECT_TRUE(Contains(run.err, "holds no installation data")) << run.Texts();
  EXPECT_FALSE(Contains(run.err, "off the interface thread")) << run.err;
}

TEST_F(InstallerProgram, HelpListsEveryOptionAndAnUnknownOneStopsTheReading) {
  const Result help = RunInstaller(home, {"--help"}, "help");
  EXPECT_EQ(help.status, 0);
  int lines = 0;
  for (size_t at = 0; (at = help.out.find("\n  --", at)) != std::string::npos; ++at) ++lines;
  // The 25 options of the table, --window and --help.
  EXPECT_EQ(lines, 27) << help.out;
  for (const char* option : {"--tomes=", "--destination=", "--errors=", "--hiddenProcessing=", "--cancelAt=", "--patchlist="}) {
    EXPECT_TRUE(Contains(help.out, option)) << option;
  }

  // The destination after the unknown option is not read: nothing is asked for.
  const Result unknown = RunInstaller(home, {"--tomes=" + Media(), "--bogus=1", "--destination=" + game}, "unknown");
  EXPECT_TRUE(Contains(unknown.err, "unknown option --bogus")) << unknown.Texts();
  EXPECT_EQ(unknown.status, 3) << unknown.Texts();
  EXPECT_TRUE(Contains(unknown.err, "nothing to install")) << unknown.Texts();
  EXPECT_TRUE(Snapshot(game) == Before()) << Differences(Snapshot(game), Before());
}

TEST_F(InstallerProgram, AStopAtAnyPointOfTheRunLeavesTheGameFolderAsItWas) {
  // The execute pass stopping at a share of its work, through the option.
  for (const char* percent : {"1", "30", "60", "95"}) {
    SCOPED_TRACE(std::string("cancelAt ") + percent);
    fs::remove(messages);
    const Result run = RunInstaller(home, Arguments({std::string("--cancelAt=") + percent}), "cancel");
    EXPECT_EQ(run.status, 1) << run.Texts();
    EXPECT_TRUE(Snapshot(game) == Before()) << Differences(Snapshot(game), Before());
    EXPECT_TRUE(Contains(run.out, "[Stopping]")) << run.out;
    EXPECT_FALSE(fs::exists(game + ".commit-journal"));
    ExpectTemporaryFolderEmpty();
  }
  // The Stop button of a run without windows: an interrupt, at each part of the run as it shows.
  int stopped = 0;
  for (const char* phase : {"[Validating]", "[Checking]", "[Preparing]", "[Installing]"}) {
    SCOPED_TRACE(phase);
    fs::remove(messages);
    // A file of its own: the output of the run before would show the phase at once.
    Process process = Start(home, Arguments(), "interrupt-" + std::to_string(stopped) + phase);
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (!Contains(ReadWholeFile(process.outPath), phase) && Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    kill(process.pid, SIGINT);
    const int status = Wait(process);
    // Too late once the commit began: then the run completes.
    if (ExitedWith(status, 0)) {
      fs::remove_all(game);
      fs::create_directories(game);
      WriteWholeFile(game + "/" + kUserFile, kUserText);
      continue;
    }
    EXPECT_TRUE(ExitedWith(status, 1)) << status << ReadWholeFile(process.errPath) << ReadWholeFile(messages);
    EXPECT_TRUE(Snapshot(game) == Before()) << Differences(Snapshot(game), Before());
    ++stopped;
  }
  EXPECT_GT(stopped, 0);
}

// The libraries the program loads only when it uses them (windows, drawing, local discovery,
// port mapping), and those behind them: a run without windows maps none of them. Read while the run
// is stopped in its install pass, when everything it uses is mapped.
TEST_F(InstallerProgram, ARunWithoutWindowsMapsNoneOfTheLibrariesItLoadsOnUse) {
  Process process = Start(home, Arguments(), "maps");
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  while (!Contains(ReadWholeFile(process.outPath), "[Installing]") && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(kill(process.pid, SIGSTOP), 0);
  std::vector<std::string> mapped;
  {
    std::ifstream maps("/proc/" + std::to_string(process.pid) + "/maps");
    for (std::string line; std::getline(maps, line);) mapped.push_back(line);
  }
  kill(process.pid, SIGCONT);
  const int status = Wait(process);
  ASSERT_TRUE(std::any_of(mapped.begin(), mapped.end(), [](const std::string& line) { return Contains(line, "libc.so"); }))
      << "the run ended before its maps were read";
  for (const char* library : {"libgtk-3.so", "libgdk-3.so", "libcairo.so", "libpango-1.0.so", "libpangocairo-1.0.so",
                              "libfontconfig.so", "libharfbuzz.so", "libgdk_pixbuf-2.0.so", "libdns_sd.so",
                              "libavahi-client.so", "libdbus-1.so", "libminiupnpc.so"}) {
    for (const std::string& line : mapped) EXPECT_FALSE(Contains(line, library)) << line;
  }
  EXPECT_TRUE(ExitedWith(status, 0)) << status << ReadWholeFile(process.errPath);
}

TEST_F(InstallerProgram, HiddenModeTellsTheLauncherFromHelloToFinishedOnce) {
  LauncherStandIn launcher;
  ASSERT_GT(launcher.Port(), 0);
  // Without a message log the status lists go to the launcher.
  const Result run = RunInstaller(home, {"--tomes=" + Media(), "--destination=" + game, "--hiddenProcessing=1",
                                "--hiddenPort=" + std::to_string(launcher.Port())},
                         "hidden");
  ASSERT_EQ(run.status, 0) << run.Texts();
  launcher.Drain(500);
  std::vector<long> types;
  std::vector<long> progress;
  for (const auto& event : launcher.Seen()) {
    if (event.word != "message") continue;
    types.push_back(event.Number("type"));
    if (event.Number("type") == 0x8003) progress.push_back(std::atol(event["values"].c_str()));
  }
  ASSERT_FALSE(types.empty());
  EXPECT_EQ(types.front(), 0x8001);
  EXPECT_EQ(types.back(), 0x8002);
  EXPECT_EQ(std::count(types.begin(), types.end(), 0x8001), 1);
  EXPECT_EQ(std::count(types.begin(), types.end(), 0x8002), 1);
  EXPECT_GT(std::count(types.begin(), types.end(), 0x8004), 0);
  ASSERT_FALSE(progress.empty());
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
  EXPECT_EQ(progress.back(), 1000000);
  EXPECT_TRUE(ReadWholeFile(game + "/Readme.txt") == sample->looseFiles.at("Readme.txt"));
}

TEST_F(InstallerProgram, ALauncherThatVanishesStopsTheRunAndItsChangesAreUndone) {
  LauncherStandIn launcher;
  ASSERT_GT(launcher.Port(), 0);
  Process process = Start(home, Arguments({"--hiddenProcessing=1", "--hiddenPort=" + std::to_string(launcher.Port())}),
                          "vanish");
  // Gone once the run has begun: after the hello was accepted, at the first word of the run.
  ASSERT_EQ(launcher.Next("message", 60000).Number("type"), 0x8001);
  ASSERT_EQ(launcher.Next("message", 60000).word, "message");
  launcher.Kill();
  const int status = Wait(process);
  EXPECT_TRUE(ExitedWith(status, 1)) << status << ReadWholeFile(process.errPath);
  EXPECT_TRUE(Snapshot(game) == Before()) << Differences(Snapshot(game), Before());
  EXPECT_FALSE(fs::exists(game + ".commit-journal"));
}

// The launcher's own cancel during the run: the run stops, undoes what it made and sends no
// finished message.
TEST_F(InstallerProgram, TheLaunchersCancelStopsTheRun) {
  LauncherStandIn launcher;
  ASSERT_GT(launcher.Port(), 0);
  Process process = Start(home, Arguments({"--hiddenProcessing=1", "--hiddenPort=" + std::to_string(launcher.Port())}),
                          "cancelled");
  ASSERT_EQ(launcher.Next("message", 60000).Number("type"), 0x8001);
  ASSERT_EQ(launcher.Next("message", 60000).word, "message");
  ASSERT_TRUE(launcher.Input("push 0x8002"));
  const int status = Wait(process);
  EXPECT_TRUE(ExitedWith(status, 1)) << status << ReadWholeFile(process.errPath);
  EXPECT_TRUE(Snapshot(game) == Before()) << Differences(Snapshot(game), Before());
  launcher.Drain(300);
  for (const auto& event : launcher.Seen()) {
    if (event.word == "message") {
      EXPECT_NE(event.Number("type"), 0x8002);
    }
  }
}

// Where the patched game keeps each file of the sample patch: an on-disk file in the game folder,
// the others in the patch archive of their component.
std::string PatchedPlace(const QuorvaneSample::SamplePatchFile& file) {
  if (file.onDisk) return Slashes(file.target);
  const std::string archive =
      file.component == "base" ? "Data/patch.VKR" : "Data/" + file.component + "/patch-" + file.component + ".VKR";
  return archive + "|" + file.target;
}

// The whole road: the program installs the sample disc, playing leaves its traces, and the program
// then applies the sample patch to the game the disc installed, found by the value the install
// registered. Afterwards the game is what the patch says, file by file and entry by entry, and
// what the patch does not name is as the install left it.
TEST_F(InstallerProgram, InstallsTheDiscThenPatchesTheGameItInstalled) {
  QuorvaneSample::SamplePatch patch;
  {
    Quorvane::Using::GlobalUse use;
    fs::create_directories(temp / "Patch");
    ASSERT_TRUE(QuorvaneSample::BuildSamplePatch(temp / "Patch", &patch));
  }
  const Result install = RunInstaller(home, Arguments());
  ASSERT_EQ(install.status, 0) << install.Texts() << ReadWholeFile(messages);
  for (const QuorvaneSample::SampleGameFile& file : patch.installed.leftovers) {
    const fs::path path = game + "/" + Slashes(file.name);
    fs::create_directories(path.parent_path());
    WriteWholeFile(path.string(), file.contents);
  }

  Tree wanted = Snapshot(game);
  // The day-one patch archive gives way to the new patch archives, which carry over what the
  // patch leaves of it.
  std::erase_if(wanted, [](const auto& item) { return item.first.rfind("Data/enUS/patch-enUS.VKR", 0) == 0; });
  for (const QuorvaneSample::SamplePatchFile& file : patch.files) {
    // The sample game has no expansion, and no uninstall-data folder is registered.
    if (file.expansionOnly || file.target == "UninstallLocalization.xml") continue;
    wanted[PatchedPlace(file)] = file.kind == QuorvaneSample::SamplePatchFile::kRemoved ? "<deleted>" : file.after;
  }
  for (const QuorvaneSample::SampleTakeOver& taken : patch.takenOver) {
    wanted[Slashes(taken.archive) + "|" + taken.name] = taken.deletionMarker ? "<deleted>" : taken.contents;
  }
  wanted["Data/patch.VKR"] = "<archive>";
  wanted["Data/enUS/patch-enUS.VKR"] = "<archive>";
  // The delete list's lines.
  wanted.erase("Logs/old-session.log");
  std::erase_if(wanted, [](const auto& item) { return item.first.rfind("Cache/Legacy", 0) == 0; });
  wanted["Cache/QDB"] = "<folder>";
  wanted["Cache/QDB/enUS"] = "<folder>";

  const std::map<std::string, std::string> runFiles = QuorvaneSample::SamplePatchRunFiles();
  for (const auto& [name, text] : runFiles) WriteWholeFile(temp / name, text);
  const auto patchRun = [&] {
    fs::remove(messages);
    const Result run = RunInstaller(home, {"--tomes=" + patch.patchFolder, "--errors=" + messages,
                                           "--externallocalizationxml=" + (temp / "Localization.xml"),
                                           "--externalproductdataxml=" + (temp / "ProductData.xml"),
                                           // The sample patch is signed with the sample's own key.
                                           "--weaksignaturecheck=1", "--skippostlaunch=1"},
                                    "patch");
    ASSERT_EQ(run.status, 0) << run.Texts() << ReadWholeFile(messages);
    const Tree patched = Snapshot(game);
    EXPECT_TRUE(patched == wanted) << Differences(patched, wanted);
    // Nothing but the signature warning, told once though the archive is checked twice (before its
    // commands are read, and when the patch script opens it): the run ends after its one patch.
    const std::string log = ReadWholeFile(messages);
    EXPECT_FALSE(Contains(log, "ERROR")) << log;
    size_t warnings = 0;
    for (size_t at = log.find("is damaged"); at != std::string::npos; at = log.find("is damaged", at + 1)) ++warnings;
    EXPECT_EQ(warnings, 1u) << log;
    EXPECT_FALSE(fs::exists(game + ".commit-journal"));
    ExpectTemporaryFolderEmpty();
  };
  patchRun();
  // The disc installed over the patched game puts back the game the patch applies to.
  fs::remove(messages);
  const Result again = RunInstaller(home, Arguments());
  ASSERT_EQ(again.status, 0) << again.Texts() << ReadWholeFile(messages);
  // Its uninstall data names what it made, over what the first install made.
  wanted["Uninstall.xml"] = ReadWholeFile(game + "/Uninstall.xml");
  patchRun();
}

std::string Hex(const std::string& text) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : text) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out.empty() ? "-" : out;
}

// A finished install tells a user who looks elsewhere: the program, run without a window, posts
// the product's title and the success text to the notification service of the session bus.
TEST_F(InstallerProgram, AFinishedInstallIsAnnouncedOnTheSessionBus) {
  if (!QuorvaneTest::HaveTool("dbus-daemon")) GTEST_SKIP() << "dbus-daemon missing";
  QuorvaneTest::ChildProcess bus({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1",
                                  "--address=unix:path=" + temp / "bus"});
  std::string address;
  ASSERT_TRUE(bus.ReadLine(&address, 10000)) << "dbus-daemon did not start";
  QuorvaneTest::ChildProcess service({QV_TEST_HELPER_DIR "/notification_service"},
                                     {"DBUS_SESSION_BUS_ADDRESS=" + address});
  std::string line;
  ASSERT_TRUE(service.ReadLine(&line, 10000) && line == "ready") << "the stand-in service did not start";

  // The program takes the bus from its environment, which it inherits from here.
  const Result run = [&] {
    QuorvaneTest::ScopedEnvironment busAddress("DBUS_SESSION_BUS_ADDRESS", address);
    return RunInstaller(home, Arguments());
  }();
  ASSERT_EQ(run.status, 0) << run.Texts();
  ASSERT_TRUE(service.ReadLine(&line, 10000)) << "no notification";
  EXPECT_TRUE(Contains(line, " summary=" + Hex("Korrath Realms") + " ")) << line;
  EXPECT_TRUE(Contains(line, " body=" + Hex("The installation succeeded.") + " ")) << line;
}

}  // namespace
