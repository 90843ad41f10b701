// The media request, asked from a worker thread as the install thread asks it: a folder without
// the medium's check file leaves the request up, the right one answers it; a medium that gets
// mounted closes it by itself (a wrong one is ejected every half second until then); Cancel
// answers "". Asked while the interface thread runs another modal session, nothing deadlocks.
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/stat.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "InstallerInterface/InstallPathSheet.h"
#include "InstallerInterface/MediaRequestDialog.h"
#include "InterfaceFixture.h"
#include "Operations/MediaVolumes.h"
#include "Platform/UI/Image.h"
#include "Platform/UI/Timer.h"
#include "support/TempDir.h"

using namespace Platform::UI;

namespace {

std::atomic<bool> gMounted{false};
std::string gMountFolder;  // "/" form with a trailing "/"

Quorvane::STL::Vector<MediaVolume> TestVolumes() {
  Quorvane::STL::Vector<MediaVolume> volumes;
  volumes.push_back(MediaVolume{"OTHERDISC", "/nonexistent/other/", true});
  if (gMounted) volumes.push_back(MediaVolume{"KORRATH_2", gMountFolder.c_str(), true});
  return volumes;
}

std::string Backslashed(std::string path) {
  for (char& c : path) c = c == '/' ? '\\' : c;
  return path;
}

void WriteFile(const std::string& path) {
  FILE* file = std::fopen(path.c_str(), "w");
  ASSERT_NE(file, nullptr) << path;
  std::fputs("disc 2\n", file);
  std::fclose(file);
}

class MediaRequest : public QuorvaneTest::InterfaceTest {
 protected:
  void SetUp() override {
    InterfaceTest::SetUp();
    char resolved[PATH_MAX];
    ASSERT_NE(realpath(dir.Path().c_str(), resolved), nullptr);
    root = resolved;
    wrong = root + "/wrong";
    disc = root + "/disc";
    for (const std::string& folder : {wrong, disc, disc + "/Data"}) ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    WriteFile(disc + "/Data/disc2.chk");
    WriteFile(wrong + "/disc2.chk");  // the right name in the wrong place
    gMounted = false;
    gMountFolder = disc + "/";
    SetMediaVolumeSource(&TestVolumes);
    ui->Media().SetEjector([this] { ++ejects; });
    responder.SetSnapshotFolder(shots.Path());
  }
  void TearDown() override {
    SetMediaVolumeSource(nullptr);
    InterfaceTest::TearDown();
  }
  // Asks from a worker, as the install thread does, and runs the loop until it has its answer.
  std::string Ask(const char* volume = "korrath_2", const char* medium = "Disc 2") {
    std::string answer;
    std::atomic<bool> done{false};
    std::thread install([&] {
      answer = ui->Media().RequestMediaFromUser(volume, "Data\\disc2.chk", medium);
      done = true;
      Platform::RunLoop::Main().Post([] {});
    });
    EXPECT_TRUE(Platform::RunLoop::Main().RunUntil([&] { return done.load(); }, 30000));
    install.join();
    return answer;
  }

  QuorvaneTest::TempDir dir, shots;
  std::string root, wrong, disc;
  std::atomic<int> ejects{0};
};

TEST_F(MediaRequest, AFolderWithoutTheMediumKeepsTheRequestAndTheRightOneAnswersIt) {
  Answer("Select Folder");
  Answer("ok", wrong.c_str());
  Answer("Select Folder");
  Answer("ok", disc.c_str());
  EXPECT_EQ(Ask(), Backslashed(disc) + "\\");
  EXPECT_FALSE(ui->Media().IsOpen());
  EXPECT_FALSE(ui->Media().Dialog().IsVisible());
  EXPECT_EQ(Application::Shared().ModalDepth(), 0u);
  const std::vector<ShownPanel>& shown = responder.Shown();
  ASSERT_GE(shown.size(), 4u);
  EXPECT_EQ(shown[0].kind, "modal");
  EXPECT_EQ(shown[0].title, "Installer");
  ASSERT_EQ(shown[0].texts.size(), 1u);
  EXPECT_EQ(shown[0].texts[0], "Please insert the disc Disc 2.");
  ASSERT_EQ(shown[0].buttons.size(), 2u);
  EXPECT_EQ(shown[0].buttons[0].label, "Select Folder");
  EXPECT_EQ(shown[0].buttons[1].label, "Cancel");
  EXPECT_EQ(shown[1].kind, "open-panel");
  EXPECT_EQ(shown[2].kind, "again");  // the wrong folder left it up, saying why
  ASSERT_EQ(shown[2].texts.size(), 1u);
  EXPECT_EQ(shown[2].texts[0], "\"" + wrong + "\" does not hold this disc. Please insert the disc Disc 2.");
  // The PNG: the request's text and both buttons' titles drawn.
  ImageRef picture = Image::FromFile(shown[0].snapshot);
  ASSERT_TRUE(picture) << shown[0].snapshot;
  EXPECT_EQ(picture->PixelWidth(), 420);
  EXPECT_TRUE(QuorvaneTest::HasColor(picture, ui->Media().Text().Frame(), Color::Black(), 0.2));
  EXPECT_TRUE(QuorvaneTest::HasColor(picture, ui->Media().CancelButton().Frame(), Color::Black(), 0.2));
  EXPECT_TRUE(QuorvaneTest::HasColor(picture, ui->Media().SelectFolderButton().Frame(), Color::Black(), 0.2));
  EXPECT_COLOR_NEAR(QuorvaneTest::Probe(picture, 3, 3), ui->Media().Dialog().BackgroundColor());
  for (const ShownPanel& panel : shown) EXPECT_TRUE(panel.error.empty()) << panel.sequence << ": " << panel.error;

  // Cancelled: "", and the next request starts afresh.
  Answer("Cancel");
  EXPECT_EQ(Ask(), "");
  EXPECT_EQ(responder.Last()->answer, "Cancel");
  EXPECT_FALSE(ui->Media().IsOpen());
}

TEST_F(MediaRequest, AMountedMediumClosesTheRequestByItselfAndWrongOnesAreEjectedUntilThen) {
  std::string answer;
  std::atomic<bool> done{false};
  std::thread install([&] {
    answer = ui->Media().RequestMediaFromUser("KORRATH_2", "Data/disc2.chk", "Disc 2");
    done = true;
    Platform::RunLoop::Main().Post([] {});
  });
  // Nobody answers; every look finds only the other disc and ejects. The dialog's session runs
  // inside the loop here, so a timer of the test mounts the disc after two looks.
  int ejectedBefore = -1;
  const auto started = std::chrono::steady_clock::now();
  std::unique_ptr<Timer> tick = Timer::Schedule(
      0.05, true,
      [&](Timer&) {
        if (!gMounted && ejects.load() >= 2) {
          EXPECT_TRUE(ui->Media().IsOpen());
          ejectedBefore = ejects.load();
          gMounted = true;
        } else if (std::chrono::steady_clock::now() - started > std::chrono::seconds(30)) {
          ADD_FAILURE() << "no eject in 30 s";
          ui->Media().clickedCDRequestDialogCancel();
        }
      },
      Platform::RunLoopModes::Common());
  ASSERT_TRUE(Platform::RunLoop::Main().RunUntil([&] { return done.load(); }, 60000));
  install.join();
  tick.reset();
  EXPECT_GE(ejectedBefore, 2);
  EXPECT_EQ(answer, Backslashed(disc) + "\\");
  const int ejected = ejects.load();
  QuorvaneTest::RunFor(700);  // the timer is gone with the dialog
  EXPECT_EQ(ejects.load(), ejected);
  EXPECT_FALSE(ui->Media().Dialog().IsVisible());
}

TEST_F(MediaRequest, AUSBMediumIsAskedForAsSuchAndTheCloseBoxCancels) {
  GetInstallerLocalization().Define("PleaseInsertUSB%s", "Please connect the USB drive %s.");
  Answer("close");
  EXPECT_EQ(Ask("", "Stick"), "");
  ASSERT_NE(responder.Last(), nullptr);
  ASSERT_FALSE(responder.Last()->texts.empty());
  EXPECT_EQ(responder.Last()->texts[0], "Please connect the USB drive Stick.");
  EXPECT_EQ(responder.Last()->answer, "close");
}

TEST_F(MediaRequest, TwoThreadsAskingAtOnceAreAskedOneAfterTheOther) {
  Answer("Cancel");
  Answer("Select Folder");
  Answer("ok", disc.c_str());
  std::atomic<int> done{0};
  std::string answers[2];
  const auto ask = [&](int which) {
    answers[which] = ui->Media().RequestMediaFromUser("", "Data/disc2.chk", which == 0 ? "Disc 2" : "Disc 3");
    ++done;
    Platform::RunLoop::Main().Post([] {});
  };
  std::thread a(ask, 0), b(ask, 1);
  ASSERT_TRUE(Platform::RunLoop::Main().RunUntil([&] { return done.load() == 2; }, 30000));
  a.join();
  b.join();
  // Whichever came first was cancelled; the other found the disc.
  EXPECT_EQ(answers[0] + answers[1], Backslashed(disc) + "\\");
  EXPECT_FALSE(ui->Media().IsOpen());
  EXPECT_EQ(Application::Shared().ModalDepth(), 0u);
}

TEST_F(MediaRequest, AskedWhileTheInterfaceThreadRunsAnotherDialogNothingDeadlocks) {
  // The find-game form runs modally and nobody answers it; from inside its session the install
  // thread asks for a medium, which is cancelled; then the form is cancelled.
  std::atomic<bool> asked{false};
  std::atomic<bool> answered{false};
  std::string answer = "unset";
  std::thread install;
  std::unique_ptr<Timer> tick = Timer::Schedule(
      0.05, true,
      [&](Timer&) {
        if (!asked) {
          asked = true;
          Answer("Cancel");
          install = std::thread([&] {
            answer = ui->Media().RequestMediaFromUser("KORRATH_2", "Data/disc2.chk", "Disc 2");
            answered = true;
          });
        } else if (answered && !ui->Media().IsOpen()) {
          ui->Paths().clickedInstallSheetCancel();
        }
      },
      Platform::RunLoopModes::Common());
  EXPECT_EQ(ui->Paths().FindGamePath(root, "Korrath Realms"), "");
  tick.reset();
  ASSERT_TRUE(asked.load());
  install.join();
  EXPECT_EQ(answer, "");
  EXPECT_EQ(Application::Shared().ModalDepth(), 0u);
  const std::vector<ShownPanel>& shown = responder.Shown();
  ASSERT_GE(shown.size(), 2u);
  EXPECT_EQ(shown[1].texts[0], "Please insert the disc Disc 2.");
  EXPECT_EQ(shown[1].answer, "Cancel");
}

}  // namespace
