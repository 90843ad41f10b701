// The downloader's main menu in the headless interface: titles in their menu form from a table of
// the test's own and from the shipped Korean and English tables, every item reaching its action
// (by choice and by key equivalent), the window items acting on real windows, the enabling rules
// (no key window, a modal panel, nothing to reveal), and the about panel's texts from a bundle's
// property list.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "Downloader/StringTable.h"
#include "DownloaderInterface/AboutBox.h"
#include "DownloaderInterface/MainMenu.h"
#include "Platform/RunLoop/RunLoop.h"
#include "Platform/UI/AboutPanel.h"
#include "Platform/UI/TextField.h"
#include "Platform/UI/Workspace.h"
#include "support/InterfaceTesting.h"
#include "support/TempDir.h"

namespace {

namespace UI = Platform::UI;
using DownloaderInterface::MainMenu;

void Write(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

class RecordingHost : public DownloaderInterface::MenuHost {
 public:
  void ShowAboutPanel() override { calls.push_back("about"); }
  void ShowPreferences() override { calls.push_back("preferences"); }
  void ShowConnectionInfo() override { calls.push_back("connection info"); }
  void ShowLog() override { calls.push_back("log"); }
  void RevealInFileManager() override { calls.push_back("reveal"); }
  bool CanRevealInFileManager() override { return canReveal; }
  void OpenTechSupport() override { calls.push_back("tech support"); }
  void OpenFirewallHelp() override { calls.push_back("firewall"); }
  void Quit() override { calls.push_back("quit"); }
  std::vector<std::string> calls;
  bool canReveal = true;
};

// The application's delegate asks the menu, as the controller does.
class MenuDelegate : public UI::ApplicationDelegate {
 public:
  explicit MenuDelegate(MainMenu& menu) : menu_(menu) {}
  bool ValidateMenuItem(const UI::MenuItem& item) override { return menu_.Validate(item); }

 private:
  MainMenu& menu_;
};

class DownloaderMenu : public testing::Test {
 protected:
  void SetUp() override {
    QuorvaneTest::HeadlessApp();
    menu.Install();
    UI::Application::Shared().SetDelegate(&delegate);
  }
  void TearDown() override {
    UI::Application::Shared().SetDelegate(nullptr);
    for (UI::Window* window : UI::Application::Shared().Windows()) window->OrderOut();
    Downloader::SetUiLanguage("enUS");
  }
  bool Enabled(const char* name) { return UI::Application::Shared().ValidateMenuItem(*menu.Item(name)); }

  RecordingHost host;
  MainMenu menu{host};
  MenuDelegate delegate{menu};
};

TEST_F(DownloaderMenu, TitlesTakeTheMenuFormOfTheirKeys) {
  QuorvaneTest::TempDir temp;
  Write(temp / "enUS.strings",
        "# menus of a test\n"
        "MenuFile=&File\n"
        "MenuConnectionInfo=Connection &Info|(&C)\n"
        "MenuQuitDownloader=Quit &Downloader|&Now|later\n"
        "MenuLog=&&Log&\n"
        "MenuHelp=|(&H)\n"
        "MenuView=Vi&ew\n");
  Downloader::StringTable table(temp.Path().c_str());
  menu.Localize([&](const char* key) {
    const Quorvane::STL::String* text = table.Find(key);
    if (text == nullptr) return std::string();
    const Quorvane::STL::String form = Downloader::MenuForm(*text);
    return std::string(form.data(), form.size());
  });
  const struct {
    const char* name;
    const char* title;
  } cases[] = {
      {"menuFile", "File"},
      {"menuView_ConnectionInfo", "Connection Info"},
      {"menuApp_Quit", "Quit Downloader"},
      {"menuView_Log", "Log"},
      {"menuHelp", "Help"},           // an empty menu form keeps the title
      {"menuWindow_Zoom", "Zoom"},    // a key the table lacks keeps it too
      {"menuView", "View"},
      {"menuHelp_ConfiguringFirewall", "Configuring Your Firewall"},  // no key at all
  };
  for (const auto& c : cases) {
    ASSERT_NE(menu.Item(c.name), nullptr) << c.name;
    EXPECT_EQ(menu.Item(c.name)->Title(), c.title) << c.name;
  }
  // A menu's own title follows its item's.
  EXPECT_EQ(menu.Submenu("menuView")->Title(), "View");

  // The shipped tables: the Korean one marks accelerators after a '|', the English one with '&'.
  Downloader::SetUiLanguage("koKR");
  menu.Localize();
  EXPECT_EQ(menu.Item("menuView_ConnectionInfo")->Title(), "연결 정보");
  EXPECT_EQ(menu.Item("menuFile")->Title(), "파일");
  EXPECT_EQ(menu.Submenu("menuEdit")->Title(), "편집");
  EXPECT_EQ(menu.Item("menuApp_Preferences")->Title(), "환경설정...");
  Downloader::SetUiLanguage("enUS");
  menu.Localize();
  EXPECT_EQ(menu.Item("menuView_ConnectionInfo")->Title(), "Connection Info");
  EXPECT_EQ(menu.Item("menuEdit_SelectAll")->Title(), "Select All");
  EXPECT_EQ(menu.Item("menuHelp_TechSupport")->Title(), "Technical Support");
}

TEST_F(DownloaderMenu, EveryEntryIsBuiltAndTheItemsReachTheirActions) {
  size_t count = 0;
  const MainMenu::Entry* entries = MainMenu::Entries(&count);
  for (size_t i = 0; i < count; ++i) EXPECT_NE(menu.Item(entries[i].name), nullptr) << entries[i].name;
  EXPECT_EQ(UI::Application::Shared().MainMenu()->Count(), 6u);

  const struct {
    const char* name;
    const char* call;
  } cases[] = {
      {"menuApp_About", "about"},
      {"menuApp_Preferences", "preferences"},
      {"menuApp_Quit", "quit"},
      {"menuFile_RevealInFinder", "reveal"},
      {"menuView_ConnectionInfo", "connection info"},
      {"menuView_Log", "log"},
      {"menuHelp_TechSupport", "tech support"},
      {"menuHelp_ConfiguringFirewall", "firewall"},
  };
  for (const auto& c : cases) {
    host.calls.clear();
    EXPECT_TRUE(menu.Item(c.name)->Perform()) << c.name;
    EXPECT_EQ(host.calls, std::vector<std::string>{c.call}) << c.name;
  }

  // Key equivalents work from any window: control-Q quits, control-comma opens the preferences.
  UI::Window window(UI::Rect(0, 0, 200, 100));
  window.MakeKeyAndOrderFront();
  host.calls.clear();
  QuorvaneTest::Post(UI::Event::Key(UI::EventType::KeyDown, &window, "q", UI::kModifierControl));
  QuorvaneTest::Post(UI::Event::Key(UI::EventType::KeyDown, &window, ",", UI::kModifierControl));
  ASSERT_TRUE(UI::Application::Shared().RunUntilIdle());
  EXPECT_EQ(host.calls, (std::vector<std::string>{"quit", "preferences"}));

  // Hide and Show All act on the application.
  ASSERT_TRUE(menu.Item("menuApp_Hide")->Perform());
  EXPECT_TRUE(UI::Application::Shared().IsHidden());
  EXPECT_FALSE(Enabled("menuApp_Hide"));
  ASSERT_TRUE(menu.Item("menuApp_ShowAll")->Perform());
  EXPECT_FALSE(UI::Application::Shared().IsHidden());
  EXPECT_TRUE(window.IsVisible());
}

TEST_F(DownloaderMenu, WindowItemsActOnTheKeyWindow) {
  // Nothing on screen: nothing to close, minimize, zoom or bring to the front.
  for (const char* name : {"menuFile_Close", "menuWindow_Minimize", "menuWindow_Zoom", "menuWindow_BringAllToFront"}) {
    EXPECT_FALSE(Enabled(name)) << name;
    EXPECT_FALSE(menu.Item(name)->Perform()) << name;
  }

  UI::Window fixed(UI::Rect(50, 50, 300, 200));
  UI::Window sizable(UI::Rect(400, 100, 300, 200), UI::kWindowStandardStyle | UI::kWindowResizable);
  fixed.MakeKeyAndOrderFront();
  sizable.OrderFront();
  EXPECT_TRUE(Enabled("menuFile_Close"));
  EXPECT_TRUE(Enabled("menuWindow_Minimize"));
  EXPECT_FALSE(Enabled("menuWindow_Zoom"));  // a window of fixed size does not zoom

  // Bring All to Front keeps the key window in front of the others.
  ASSERT_TRUE(menu.Item("menuWindow_BringAllToFront")->Perform());
  ASSERT_GE(UI::Application::Shared().Windows().size(), 2u);
  EXPECT_EQ(UI::Application::Shared().Windows().front(), &fixed);
  EXPECT_TRUE(fixed.IsKeyWindow());

  // Zoom fills the screen's usable area and a second Zoom gives the user's frame back.
  sizable.MakeKeyAndOrderFront();
  ASSERT_TRUE(Enabled("menuWindow_Zoom"));
  const UI::Rect before = sizable.Frame();
  ASSERT_TRUE(menu.Item("menuWindow_Zoom")->Perform());
  EXPECT_EQ(sizable.Frame().Width(), UI::Application::Shared().ScreenFrame().Width());
  ASSERT_TRUE(menu.Item("menuWindow_Zoom")->Perform());
  EXPECT_EQ(sizable.Frame().Width(), before.Width());
  EXPECT_EQ(sizable.Frame().Height(), before.Height());

  // Minimize, then Close on the next key window.
  ASSERT_TRUE(menu.Item("menuWindow_Minimize")->Perform());
  EXPECT_TRUE(sizable.IsMiniaturized());
  fixed.MakeKeyAndOrderFront();
  ASSERT_TRUE(menu.Item("menuFile_Close")->Perform());
  EXPECT_FALSE(fixed.IsVisible());
  sizable.Deminiaturize();

  // A window without a close box is not closed.
  UI::Window boxless(UI::Rect(0, 0, 100, 100), UI::kWindowTitled);
  boxless.MakeKeyAndOrderFront();
  EXPECT_FALSE(Enabled("menuFile_Close"));
  EXPECT_FALSE(Enabled("menuWindow_Minimize"));
}

TEST_F(DownloaderMenu, EnablingRules) {
  // Nothing of the downloader edits text, and this platform has no services or other
  // applications to hide: those items stay shown but cannot be chosen.
  for (const char* name : {"menuEdit_Undo", "menuEdit_Redo", "menuEdit_Cut", "menuEdit_Copy", "menuEdit_Paste",
                           "menuEdit_Delete", "menuEdit_SelectAll", "menuApp_HideOthers", "menuApp_Services"}) {
    EXPECT_FALSE(Enabled(name)) << name;
  }
  EXPECT_TRUE(host.calls.empty());

  // Reveal follows whether a download's path is known.
  host.canReveal = false;
  EXPECT_FALSE(Enabled("menuFile_RevealInFinder"));
  EXPECT_FALSE(menu.Item("menuFile_RevealInFinder")->Perform());
  host.canReveal = true;
  EXPECT_TRUE(Enabled("menuFile_RevealInFinder"));

  // While a panel runs modally, only hiding and showing the application can be chosen.
  UI::Window panel(UI::Rect(0, 0, 200, 100), UI::kWindowTitled, UI::WindowKind::Panel);
  std::vector<std::string> enabledWhileModal;
  Platform::PerformOnMainThread(
      [&] {
        size_t count = 0;
        const MainMenu::Entry* entries = MainMenu::Entries(&count);
        for (size_t i = 0; i < count; ++i) {
          UI::MenuItem* item = menu.Item(entries[i].name);
          if (item->Submenu() == nullptr && Enabled(entries[i].name)) enabledWhileModal.push_back(entries[i].name);
        }
        UI::Application::Shared().StopModal();
      },
      false);
  UI::Application::Shared().RunModal(&panel);
  EXPECT_EQ(enabledWhileModal, (std::vector<std::string>{"menuApp_Hide", "menuApp_ShowAll"}));
  EXPECT_TRUE(Enabled("menuApp_About"));
}

TEST(DownloaderAbout, OptionsFromTheFileVersion) {
  const struct {
    const char* fileVersion;
    bool made;
    const char* applicationVersion;
    const char* version;
  } cases[] = {
      {"3.1.0.5", true, "3.1", "5"},     {"3.1.2.5", true, "3.1.2", "5"}, {"3.1", true, "3.1", "0"},
      {"10.20.30.40", true, "10.20.30", "40"}, {"3.1.x.7", true, "3.1", "0"}, {"7", false, "", ""},
      {"", false, "", ""},              {"v3.1.0.5", false, "", ""},
  };
  for (const auto& c : cases) {
    const auto options = DownloaderInterface::AboutOptionsForFileVersion(c.fileVersion, "(c) test");
    ASSERT_EQ(options.has_value(), c.made) << c.fileVersion;
    if (!c.made) continue;
    EXPECT_EQ(options->applicationVersion, c.applicationVersion) << c.fileVersion;
    EXPECT_EQ(options->version, c.version) << c.fileVersion;
    EXPECT_EQ(options->copyright, "(c) test");
  }
}

// The texts of the about panel's fields, top to bottom as added.
std::vector<std::string> PanelTexts() {
  std::vector<std::string> texts;
  UI::Window* panel = UI::AboutPanel::Panel();
  if (panel == nullptr) return texts;
  for (const auto& view : panel->ContentView()->Subviews()) {
    if (auto* field = dynamic_cast<UI::TextField*>(view.get())) texts.push_back(field->StringValue());
  }
  return texts;
}

TEST(DownloaderAbout, ThePanelShowsTheBundlesNameVersionAndCopyright) {
  QuorvaneTest::HeadlessApp();
  Downloader::SetUiLanguage("enUS");
  QuorvaneTest::TempDir temp;
  const std::string bundle = temp / "Downloader.app";
  mkdir(bundle.c_str(), 0755);
  mkdir((bundle + "/Contents").c_str(), 0755);
  const auto plist = [&](const std::string& version) {
    Write(bundle + "/Contents/Info.plist",
          "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
          "\t<key>CFBundleName</key>\n\t<string>Downloader</string>\n" +
              (version.empty() ? std::string() : "\t<key>QuorvaneFileVersion</key>\n\t<string>" + version + "</string>\n") +
              "</dict>\n</plist>\n");
  };
  const Quorvane::STL::String copyright = Downloader::GetLocalizedString("CopyrightInfo");
  ASSERT_NE(std::string(copyright.c_str()).find("Copyright"), std::string::npos);

  plist("3.1.2.5");
  DownloaderInterface::ShowAboutPanel(bundle);
  ASSERT_NE(UI::AboutPanel::Panel(), nullptr);
  EXPECT_TRUE(UI::AboutPanel::Panel()->IsVisible());
  EXPECT_EQ(PanelTexts(), (std::vector<std::string>{"Downloader", "Version 3.1.2 (5)", copyright.c_str()}));

  // Without a file version the standard panel has only the name.
  plist("");
  DownloaderInterface::ShowAboutPanel(bundle);
  EXPECT_EQ(PanelTexts(), (std::vector<std::string>{"Downloader"}));
  UI::AboutPanel::Panel()->OrderOut();
}

TEST(DownloaderReveal, OnlyAbsolutePathsAreHandedToTheFileManager) {
  QuorvaneTest::HeadlessApp();
  UI::Workspace::ClearSelectedFiles();
  EXPECT_TRUE(UI::Workspace::SelectFile("/downloads/Game/data.bin.part"));
  EXPECT_TRUE(UI::Workspace::SelectFile("/downloads/with space/ünïcode"));
  for (const char* bad : {"", "relative/data.bin", "-rf", "~/data.bin"}) EXPECT_FALSE(UI::Workspace::SelectFile(bad)) << bad;
  EXPECT_EQ(UI::Workspace::SelectedFiles(),
            (std::vector<std::string>{"/downloads/Game/data.bin.part", "/downloads/with space/ünïcode"}));
  UI::Workspace::ClearSelectedFiles();
}

}  // namespace
