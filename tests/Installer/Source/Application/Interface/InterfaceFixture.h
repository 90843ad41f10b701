// The installer's windows for a test: the headless application with the sample skin
// "SkinUpdater.vkr" and the status icons the build draws, a localization table of readable texts
// (some with mnemonic markers), a host that records what the windows tell the launcher, and a
// scripted responder that waits for the test's answers.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "InstallerInterface/InstallerInterface.h"
#include "Platform/UI/Application.h"
#include "Platform/UI/Image.h"
#include "Platform/UI/ScriptedResponder.h"
#include "ScriptModel/SymbolTables.h"
#include "Shared/SkinHandling/SkinResMng.h"
#include "Shared/SkinHandling/VKRAdditions.h"
#include "support/InterfaceTesting.h"

namespace QuorvaneTest {

// Gives each test a fresh set of installer windows with a recording host behind them and scripted
// answers in front. SetUp opens the skin, defines the texts, builds the interface on the host and
// registers the responder with the shared application; TearDown undoes all but the skin, which
// stays open for the whole process. A test queues answers, drives the interface, then reads the
// host's messages or probes a picture for colours. The host's flags are atomic and its message
// list is locked, so a worker thread may call it while the test reads.
class RecordingHost : public InterfaceHost {
 public:
  // One call to the host, flattened: an error list puts its kind in a and the repair flag in flag,
  // progress puts value in a and total in b. SendProgress(3, 10) is kept as {"progress", "", 3,
  // 10, false}.
  struct Sent {
    std::string what;  // "list", "progress", "status", "finished"
    std::string text;
    int32_t a = 0, b = 0;
    bool flag = false;
  };

  bool ClassicDialogs() override { return classic; }
  bool LauncherConnected() override { return connected; }
  bool CancelRequested() override { return cancelled; }
  // Latches: CancelRequested() answers true from here on until a test clears the flag, while the
  // counter tells repeated requests apart.
  void RequestCancel() override {
    ++cancelRequests;
    cancelled = true;
  }
  int32_t LoggingPreference() override { return logging; }
  void SendErrorList(const char* text, int32_t kind, bool repair) override { Add({"list", text, kind, 0, repair}); }
  // Progress and status texts are dropped while not connected, which is the default; error lists
  // and the finished message are recorded either way.
  void SendProgress(int32_t value, int32_t total) override {
    if (connected) Add({"progress", "", value, total, false});
  }
  void SendStatusText(const char* text) override {
    if (connected) Add({"status", text, 0, 0, false});
  }
  void SendFinished() override { Add({"finished", "", 0, 0, false}); }

  // Returns a copy made under the lock, so the caller can walk it while further messages arrive.
  std::vector<Sent> Messages() {
    std::lock_guard<std::mutex> lock(mutex);
    return sent;
  }

  std::atomic<bool> classic{false};
  std::atomic<bool> connected{false};
  std::atomic<bool> cancelled{false};
  std::atomic<int> cancelRequests{0};
  std::atomic<int32_t> logging{0};

 private:
  void Add(Sent message) {
    std::lock_guard<std::mutex> lock(mutex);
    sent.push_back(std::move(message));
  }
  std::mutex mutex;
  std::vector<Sent> sent;
};

// The static opens the archive once per process, so a failure is not retried but is reported again
// on every call. ASSERT_TRUE leaves only this function; the caller carries on.
inline void OpenSampleSkin() {
  HeadlessApp();
  static const bool opened = [] {
    SkinResMng::Instance()->SetArchiveName("SkinUpdater.vkr");
    return SkinResMng::Instance()->Open(QV_SKIN_DIR);
  }();
  ASSERT_TRUE(opened);
}

// Keys such as "PleaseInsertCD%s" are literal, the format mark included. The "&" marks do not
// reach the labels a test matches: "Select &Folder" is answered as "Select Folder".
inline void DefineTexts() {
  InstallerLocalization& texts = GetInstallerLocalization();
  for (const auto& [key, value] : std::vector<std::pair<const char*, const char*>>{
           {"OK", "&OK"},
           {"Cancel", "Cancel(&C)"},
           {"RepairButton", "&Repair"},
           {"Install", "&Install"},
           {"Select", "&Select"},
           {"SelectFolder", "Select &Folder"},
           {"Choose", "Choose"},
           {"Installer", "Installer"},
           {"ScrollToEnd", "Please read the agreement to its end."},
           {"ConfirmAgreement", "Click Agree to accept the agreement."},
           {"PreparingToInstall", "Preparing to install..."},
           {"PleaseInsertCD%s", "Please insert the disc %s."},
           {"MacOS_InstallationSize", "Installation size:"},
           {"MacOS_AvailableDiskSpace", "Available disk space:"},
           {"MacOS_%sWillBeInstalledInto", "%s will be installed into:"},
           {"Win32_PleaseChooseDirectory", "Please choose a folder for the game."},
           {"Win32_PleaseFindGameDirectory", "Please find the game's folder."},
           {"Win32_DirectoryDoesNotExist", "That folder does not exist."},
           {"Win32_NotEnoughSpace", "Not enough space there."},
           {"%.1fMB", "%.1f MB"},
           {"%.1fGB", "%.1f GB"},
       }) {
    texts.Define(key, value);
  }
  GetInstallerProductData().Define("DisplayProductName", "Korrath Realms");
  GetInstallerProductData().Define("ProductLocaleCode", "enUS");
}

// Whether the rectangle of the picture (origin at its lower-left corner) holds a pixel near the colour.
inline bool HasColor(const Platform::UI::ImageRef& shot, const Platform::UI::Rect& area, const Platform::UI::Color& color,
                     double tolerance = 0.08) {
  // Steps one unit at a time from the minimum edges and stops before the maximum ones, so an empty
  // rectangle gives false.
  for (double y = area.MinY(); y < area.MaxY(); ++y) {
    for (double x = area.MinX(); x < area.MaxX(); ++x) {
      if (Near(Probe(shot, x, y), color, tolerance)) return true;
    }
  }
  return false;
}

class InterfaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    OpenSampleSkin();
    DefineTexts();
    ui = std::make_unique<InstallerInterface>(host, InstallerInterface::Settings{std::string(QV_SKIN_DIR) + "/Installer"});
    responder.SetPolicy(Platform::UI::ScriptedResponder::Policy::Wait);
    Platform::UI::Application::Shared().SetResponder(&responder);
  }
  // The responder is detached first because the shared application outlives this fixture and would
  // keep a pointer to a destroyed member. A derived fixture that overrides this calls it last,
  // after its own cleanup.
  void TearDown() override {
    Platform::UI::Application::Shared().SetResponder(nullptr);
    ui.reset();
    Settle();
    GetInstallerLocalization().Clear();
    GetInstallerProductData().Clear();
  }
  // Queues an answer: the button's label, and text for the panel's first field.
  void Answer(const std::string& button, const char* text = nullptr, const std::string& title = "") {
    // A null text becomes nullopt, no text at all, which is distinct from an empty string.
    responder.Add(Platform::UI::ResponderAnswer{button, text != nullptr ? std::optional<std::string>(text) : std::nullopt, title});
  }

  RecordingHost host;
  Platform::UI::ScriptedResponder responder;
  // Declared after the host it was built on, so it is destroyed before it.
  std::unique_ptr<InstallerInterface> ui;
};

}  // namespace QuorvaneTest
