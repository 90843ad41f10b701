// What happens at the end of a download and around it: launching the downloaded game as a real
// process (only one of the download's own files, with its arguments passed as they are), the
// preferences and the defaults they store, and the release-notes page.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "Downloader/StringTable.h"
#include "DownloaderInterface/Launching.h"
#include "DownloaderInterface/LicenseWindow.h"
#include "DownloaderInterface/PreferencesWindow.h"
#include "DownloaderInterface/ReleaseNotes.h"
#include "DownloaderInterface/UserDefaults.h"
#include "Shared/SkinHandling/SkinResMng.h"
#include "support/InterfaceTesting.h"
#include "support/TempDir.h"

namespace {

using namespace DownloaderInterface;

// The stream is a temporary, so it is flushed and closed when the statement ends and the file can
// be run or read as soon as this returns. Text already in the file is replaced.
void Write(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

using QuorvaneTest::ReadWholeFile;

// The launched game runs as a process of its own, so its output is polled for every 20 ms, for 20
// seconds at the longest. An empty file counts as not there yet, because the shell creates the
// redirected file before the script's first printf.
bool WaitForFile(const std::string& path) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < until) {
    if (!ReadWholeFile(path).empty()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// A downloaded "game": a script that writes its arguments, one a line, next to itself.
class DownloadedGame : public testing::Test {
 protected:
  void SetUp() override {
    // mkdir makes one level at a time, so the folders are created from the outside in.
    folder = temp / "Download";
    mkdir(folder.c_str(), 0777);
    mkdir((folder + "/Game.app").c_str(), 0777);
    mkdir((folder + "/Game.app/Contents").c_str(), 0777);
    game = folder + "/Game.app/Contents/game";
    // The quoted "$@" keeps each argument whole, spaces included, and dirname "$0" puts
    // arguments.txt into Contents whatever the working directory of the started process is.
    Write(game, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$(dirname \"$0\")/arguments.txt\"\n");
    // A stream creates files without the execute permission, which the script needs to be started.
    chmod(game.c_str(), 0755);
    Write(folder + "/data.bin", "data");
    // The entries name their files relative to the download folder, as a torrent does; the tests
    // hand that folder to DownloadFilePaths beside them.
    Downloader::TorrentFileEntry a, b;
    a.path = "Game.app/Contents/game";
    b.path = "data.bin";
    files.push_back(a);
    files.push_back(b);
  }
  QuorvaneTest::TempDir temp;
  std::string folder, game;
  Quorvane::STL::Vector<Downloader::TorrentFileEntry> files;
};

TEST_F(DownloadedGame, TheGameStartsWithItsArgumentsAsTheyAreNeverThroughAShell) {
  LaunchRequest request;
  request.target = game;
  request.filePaths = DownloadFilePaths(files, folder);
  // No one creates this file. It would appear only if a shell had interpreted one of the last two
  // arguments below.
  const std::string marker = temp / "shell-ran";
  // Each line is one argument, so the game gets four: the option, a name with spaces, and two that
  // a shell would run as commands.
  request.arguments = "-login\nname with spaces\n; touch " + marker + "\n$(touch " + marker + ")\n";
  std::string message;
  ASSERT_EQ(LaunchTarget(request, &message), LaunchOutcome::Launched) << message;
  const std::string out = folder + "/Game.app/Contents/arguments.txt";
  ASSERT_TRUE(WaitForFile(out));
  // The script writes each argument back with a newline, so its output has to equal the request's
  // argument text byte for byte.
  EXPECT_EQ(ReadWholeFile(out), "-login\nname with spaces\n; touch " + marker + "\n$(touch " + marker + ")\n");
  // The output was waited for above, so the script has already been started by the time the marker
  // is looked for.
  EXPECT_NE(access(marker.c_str(), F_OK), 0);
}

TEST_F(DownloadedGame, ATargetThatIsNotOneOfTheDownloadsFilesIsNeverLaunched) {
  const std::string outside = temp / "outside";
  // Started by mistake, this script would leave "outside.ran" beside itself, which the last check
  // of the test looks for.
  Write(outside, "#!/bin/sh\ntouch \"$0.ran\"\n");
  // It is made executable so that a refusal comes from the rule on the download's files and not
  // from a missing permission.
  chmod(outside.c_str(), 0755);
  // A link among the download's files that leads out of it counts as where it leads.
  symlink(outside.c_str(), (folder + "/link").c_str());
  struct Case {
    std::string target;
    LaunchOutcome expected;
  };
  // The third path begins with the download folder as text, but its three steps up go from
  // Contents over Game.app and Download to the temporary folder, where "outside" lies. A path that
  // does not exist gives Missing, while one that exists elsewhere, such as /bin/sh, gives
  // NotAFileOfTheDownload.
  const Case cases[] = {
      {outside, LaunchOutcome::NotAFileOfTheDownload},
      {folder + "/link", LaunchOutcome::NotAFileOfTheDownload},
      {folder + "/Game.app/Contents/../../../outside", LaunchOutcome::NotAFileOfTheDownload},
      {folder + "/missing", LaunchOutcome::Missing},
      {"", LaunchOutcome::EmptyTarget},
      {"/bin/sh", LaunchOutcome::NotAFileOfTheDownload},
  };
  // Nothing is created under this name, so the list of paths also holds an entry with no file
  // behind it. The outcomes expected below have to hold all the same.
  Downloader::TorrentFileEntry link;
  link.path = "link-to-nothing";
  files.push_back(link);
  for (const Case& c : cases) {
    LaunchRequest request;
    request.target = c.target;
    request.filePaths = DownloadFilePaths(files, folder);
    std::string message;
    EXPECT_EQ(LaunchTarget(request, &message), c.expected) << c.target;
    // Each refusal has to fill in a message, not just return its outcome.
    EXPECT_FALSE(message.empty()) << c.target;
  }
  EXPECT_NE(access((outside + ".ran").c_str(), F_OK), 0);
}

TEST_F(DownloadedGame, TheBundleOfADownloadedFileMayBeLaunchedButNotInHiddenModeWithoutTheLauncher) {
  const std::vector<std::string> paths = DownloadFilePaths(files, folder);
  // Game.app is not an entry itself; it is accepted because the listed Contents/game lies in that
  // bundle. Holding listed files is not enough on its own, as the download folder does too and is
  // refused below.
  EXPECT_TRUE(IsFileOfDownload(folder + "/Game.app", paths));
  EXPECT_TRUE(IsFileOfDownload(folder + "/data.bin", paths));
  EXPECT_FALSE(IsFileOfDownload(folder, paths));
  LaunchRequest request;
  request.target = game;
  request.filePaths = paths;
  request.hidden = true;
  std::string message;
  // The target is the same one that starts in the first test, so the hidden mode alone turns the
  // outcome into NoLauncherLink.
  EXPECT_EQ(LaunchTarget(request, &message), LaunchOutcome::NoLauncherLink);
  request.hidden = false;
  // hidden is taken back first, so that Suppressed can only come from the logging flags.
  request.loggingFlags = 0x200;
  EXPECT_EQ(LaunchTarget(request, &message), LaunchOutcome::Suppressed);
  // Neither of the two attempts may have run the script, which would have written its arguments
  // here.
  EXPECT_NE(access((folder + "/Game.app/Contents/arguments.txt").c_str(), F_OK), 0);
}

TEST(Completion, EachDownloadedBundleIsRegisteredOnceInARow) {
  // Two files of A.app in succession give one entry, B.app gives another, and a file outside a
  // bundle gives none: four paths, two bundles.
  EXPECT_EQ(BundlesOfFiles({"/d/A.app/Contents/a", "/d/A.app/Contents/b", "/d/B.app/x", "/d/plain"}),
            (std::vector<std::string>{"/d/A.app", "/d/B.app"}));
  QuorvaneTest::TempDir temp;
  const std::string file = temp / "App.app";
  mkdir(file.c_str(), 0777);
  // Both times are set to 1000 seconds after the epoch, so a later time afterwards shows that
  // RegisterWithFinder touched the bundle and also the folder that holds it. The folder's time can
  // be set only after the mkdir, which changes it.
  struct timeval old[2] = {{1000, 0}, {1000, 0}};
  utimes(file.c_str(), old);
  utimes(temp.Path().c_str(), old);
  RegisterWithFinder(file);
  struct stat info {};
  stat(file.c_str(), &info);
  EXPECT_GT(info.st_mtime, 1000);
  stat(temp.Path().c_str(), &info);
  EXPECT_GT(info.st_mtime, 1000);
  RegisterWithFinder(temp / "missing");  // nothing to do
}

TEST(UserDefaultsStore, ValuesSurviveTheProcessAndAreWrittenWhole) {
  QuorvaneTest::TempDir temp;
  const std::string path = temp / "defaults.txt";
  {
    UserDefaults defaults(path);
    // Registering supplies fallback values: both reads below are answered although nothing has
    // been set yet.
    RegisterDownloaderDefaults(defaults);
    EXPECT_TRUE(defaults.Bool(kEnablePeerToPeer));
    EXPECT_FALSE(defaults.Bool(kEnableFastBackground));
    defaults.SetString("Background Patch Date", "Tue, 01 Dec 2026 10:00:00 GMT");
    // The equals sign, the backslash and the line break are characters that a text file of
    // settings could take for its own syntax, so key and value have to come back exactly as they
    // went in.
    defaults.SetString("odd=key\\", "two\nlines");
    defaults.SetInteger("Background Patch Mode", -1);
    // The first store ends with this block, so whatever the second one finds must have come from
    // the file written here.
    ASSERT_TRUE(defaults.Synchronize());
  }
  // The defaults are not registered with this store. That is why Has can tell a value on disk from
  // a registered one.
  UserDefaults again(path);
  EXPECT_EQ(again.String("Background Patch Date").value_or(""), "Tue, 01 Dec 2026 10:00:00 GMT");
  EXPECT_EQ(again.String("odd=key\\").value_or(""), "two\nlines");
  EXPECT_EQ(again.Integer("Background Patch Mode"), -1);
  // Registered values are never written.
  EXPECT_FALSE(again.Has(kEnablePeerToPeer));
  // A folder that cannot be written: false, and the old file stays.
  UserDefaults nowhere(temp / "no/such/folder/defaults.txt");
  // A value is set so that there is something to write. Synchronize does not create the missing
  // folders but returns false.
  nowhere.SetBool("x", true);
  EXPECT_FALSE(nowhere.Synchronize());
}

class Preferences : public testing::Test {
 protected:
  void SetUp() override {
    // The application, the skin and the language are set up before the window is built, and the
    // defaults are registered before it reads them.
    QuorvaneTest::HeadlessApp();
    SkinResMng::Instance()->SetArchiveName("SkinDownloader.vkr");
    SkinResMng::Instance()->Open(QV_SKIN_DIR);
    Downloader::SetUiLanguage("English");
    RegisterDownloaderDefaults(defaults);
    window = std::make_unique<PreferencesWindow>(defaults, switches);
    window->LoadSkin();
    window->Localize();
    window->ApplyAtLaunch();
  }
  QuorvaneTest::TempDir temp;
  // The window works on this store and on the switches below, so both are declared ahead of it:
  // members are destroyed in reverse order, and the window goes first. The store in turn takes its
  // path from temp.
  UserDefaults defaults{temp / "defaults.txt"};
  LiveSwitches switches;
  std::unique_ptr<PreferencesWindow> window;
};

TEST_F(Preferences, CancelDropsTheEditsOkStoresThemDefaultsRestoresWithoutStoring) {
  EXPECT_EQ(switches.peerToPeerEnabled.load(), 1);
  EXPECT_EQ(switches.fastBackground.load(), 0);  // the default is off
  window->Show();
  EXPECT_TRUE(window->GetWindow().IsVisible());
  // Only the checkboxes change here. Cancel has to leave the store and the live switches alone and
  // put the checkboxes back to the stored values.
  window->peerToPeer->SetState(0);
  window->fastBackground->SetState(1);
  window->CancelClicked();
  EXPECT_FALSE(window->GetWindow().IsVisible());
  EXPECT_TRUE(defaults.Bool(kEnablePeerToPeer));
  EXPECT_EQ(switches.peerToPeerEnabled.load(), 1);
  EXPECT_EQ(window->peerToPeer->State(), 1);

  window->Show();
  // The same two edits again, this time confirmed: OK carries them into the store, the live
  // switches and the file.
  window->peerToPeer->SetState(0);
  window->fastBackground->SetState(1);
  window->OkClicked();
  EXPECT_FALSE(defaults.Bool(kEnablePeerToPeer));
  EXPECT_TRUE(defaults.Bool(kEnableFastBackground));
  EXPECT_EQ(switches.peerToPeerEnabled.load(), 0);
  EXPECT_EQ(switches.fastBackground.load(), 1);
  // A fresh store on the same file has no registered values, so Has is true only if OK wrote the
  // key out.
  EXPECT_TRUE(UserDefaults(temp / "defaults.txt").Has(kEnableFastBackground));  // on disk

  window->Show();
  // Restoring changes the checkboxes alone; the store keeps the earlier choice until the OK
  // further down.
  window->RestoreClicked();
  EXPECT_EQ(window->peerToPeer->State(), 1);
  EXPECT_EQ(window->backgroundDownloading->State(), 1);
  EXPECT_EQ(window->fastBackground->State(), 0);
  EXPECT_FALSE(defaults.Bool(kEnablePeerToPeer));  // not until OK
  window->OkClicked();
  EXPECT_TRUE(defaults.Bool(kEnablePeerToPeer));
}

TEST_F(Preferences, APeerToPeerBanOfTheResponseFileKeepsTheCheckboxOffAndDisabled) {
  // The ban is set after the window was built and applied, so Show has to read it anew each time.
  switches.peerToPeerAllowed = 0;
  window->Show();
  EXPECT_EQ(window->peerToPeer->State(), 0);
  EXPECT_FALSE(window->peerToPeer->IsEnabled());
  // Restoring the defaults would tick this checkbox, but the ban outranks them.
  window->RestoreClicked();
  EXPECT_EQ(window->peerToPeer->State(), 0);
  EXPECT_FALSE(window->peerToPeer->IsEnabled());
  // OK with a checkbox forced off switches peer-to-peer off for this run, but that forced state
  // must not be stored as the user's wish.
  window->OkClicked();
  EXPECT_EQ(switches.peerToPeerEnabled.load(), 0);
  EXPECT_TRUE(defaults.Bool(kEnablePeerToPeer));  // the user's own choice stays
}

TEST_F(Preferences, TheOkButtonIsDrawnFromTheSkin) {
  window->Show();
  const auto shot = QuorvaneTest::Shot(window->GetWindow(), "downloader-preferences");
  // The frame gives the button's place in the window, so the probed point stays inside the button
  // if the layout moves.
  const auto frame = window->okButton->Frame();
  // The skin's OK button is green.
  const auto c = QuorvaneTest::Probe(shot, frame.MinX() + 10, frame.MinY() + 13);
  EXPECT_GT(c.green, c.red) << QuorvaneTest::Describe(c);
  window->CancelClicked();
}

TEST(ReleaseNotesPane, TheNotesUrlWinsAndALocalPageTooLargeIsNotShown) {
  QuorvaneTest::TempDir temp;
  const std::string notes = temp / "notes.html";
  Write(notes, "<html>notes</html>");
  std::string why;
  // The first address wins over the pane's, the pane's is used when the first is empty, and with
  // neither the result is empty.
  EXPECT_EQ(ChooseNotesUrl("http://example.invalid/notes", "http://pane.invalid/", &why), "http://example.invalid/notes");
  EXPECT_EQ(ChooseNotesUrl("", "http://pane.invalid/", &why), "http://pane.invalid/");
  EXPECT_EQ(ChooseNotesUrl("", "", &why), "");
  // A local page may be given as a file URL or as a plain path; both come out as the same file
  // URL.
  EXPECT_EQ(ChooseNotesUrl("file://" + notes, "", &why), "file://" + notes);
  EXPECT_EQ(ChooseNotesUrl(notes, "", &why), "file://" + notes);
  // 50 MB of notes: sparse, so the disk is not filled.
  const std::string big = temp / "big notes.html";
  {
    std::ofstream out(big, std::ios::binary);
    // 50 << 20 is 52,428,800, so the single byte written there makes the file one byte longer than
    // 50 MiB.
    out.seekp(50 << 20);
    out.put('x');
  }
  // The %20 has to be decoded to find "big notes.html". Were it not, the page would be refused as
  // missing, and the check for "50 MB" in the reason would fail.
  EXPECT_EQ(ChooseNotesUrl("file://" + temp.Path() + "/big%20notes.html", "", &why), "");
  EXPECT_NE(why.find("50 MB"), std::string::npos) << why;
  EXPECT_EQ(ChooseNotesUrl("file://" + temp.Path() + "/none.html", "", &why), "");
  EXPECT_FALSE(why.empty());
  // The pane file holds one URL; 50 MB of it is refused.
  std::string url;
  Write(temp / "downloader.pane", "http://pane.invalid/notes\n");
  // The line break at the end of the pane file is not part of the URL.
  EXPECT_TRUE(ReadPaneFile(temp / "downloader.pane", &url, &why));
  EXPECT_EQ(url, "http://pane.invalid/notes");
  EXPECT_FALSE(ReadPaneFile(big, &url, &why));
  EXPECT_FALSE(why.empty());
  EXPECT_FALSE(ReadPaneFile(temp / "none", &url, &why));
}

}  // namespace

namespace {

TEST(LicenseText, ThePlainTextOfAnRtfDocument) {
  struct Case {
    const char* rtf;
    const char* text;
  };
  const Case cases[] = {
      {"{\\rtf1\\ansi{\\fonttbl{\\f0 Helvetica;}}{\\colortbl;\\red0\\green0\\blue0;}\\f0 Terms\\par of use}", "Terms\nof use"},
      {"{\\rtf1 caf\\'e9 \\u8364? \\{x\\}\\\\}", "caf\xc3\xa9 \xe2\x82\xac {x}\\"},
      {"{\\rtf1 a{\\*\\generator Writer;}b\\tab c}", "ab\tc"},
      {"plain text, not RTF", ""},
      {"{\\rtf1 unterminated \\", "unterminated "},
      {"{\\rtf1 \\'zz bad escape}", "zz bad escape"},
  };
  for (const Case& c : cases) EXPECT_EQ(DownloaderInterface::RtfToText(c.rtf), c.text) << c.rtf;
}

TEST(LicenseText, TheWindowLoadsTheTextAndRefusesWhatIsNoLicence) {
  QuorvaneTest::HeadlessApp();
  QuorvaneTest::TempDir temp;
  DownloaderInterface::LicenseWindow window;
  Write(temp / "license.rtf", "{\\rtf1 You agree.}");
  EXPECT_TRUE(window.LoadText(temp / "license.rtf"));
  EXPECT_EQ(window.text->String(), "You agree.");
  // This is valid RTF, but a font table alone yields no text, and a licence without text is
  // refused just like a missing file.
  Write(temp / "empty.rtf", "{\\rtf1 {\\fonttbl x}}");
  EXPECT_FALSE(window.LoadText(temp / "empty.rtf"));
  EXPECT_FALSE(window.LoadText(temp / "missing.rtf"));
  bool accepted = false, declined = false;
  // Both handlers are set so that a click reaching the wrong one would show. Declining also closes
  // the window.
  window.SetHandlers([&] { accepted = true; }, [&] { declined = true; });
  window.GetWindow().MakeKeyAndOrderFront();
  window.decline->PerformClick();
  EXPECT_TRUE(declined);
  EXPECT_FALSE(accepted);
  EXPECT_FALSE(window.GetWindow().IsVisible());
}

}  // namespace
