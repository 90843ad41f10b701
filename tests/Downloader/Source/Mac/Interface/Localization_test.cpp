// Every text the downloader's windows show after they are localized and drawn, in every language:
// none may be a text key that the string table could not expand ("{Key}").
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "Downloader/DownloadState.h"
#include "Downloader/StringTable.h"
#include "DownloaderInterface/LicenseWindow.h"
#include "DownloaderInterface/PreferencesWindow.h"
#include "DownloaderInterface/StateDisplay.h"
#include "DownloaderInterface/UserDefaults.h"
#include "Platform/UI/Button.h"
#include "Platform/UI/Control.h"
#include "Platform/UI/ScrollView.h"
#include "Platform/UI/TableView.h"
#include "Platform/UI/TextView.h"
#include "Platform/UI/Window.h"
#include "Shared/SkinHandling/SkinResMng.h"
#include "support/InterfaceTesting.h"
#include "support/TempDir.h"

namespace {

namespace UI = Platform::UI;
using namespace DownloaderInterface;

// A host for one session with fixed answers: no multi-session buttons, no cancelling, no launcher.
// Its notifications do nothing, so the texts gathered below depend on the language and the record,
// not on anything the host does.
struct Host : DisplayHost {
  int CurrentSessionIndex() override { return 0; }
  int SessionCount() override { return 1; }
  bool MultiSessionInterface() override { return false; }
  bool Cancelling() override { return false; }
  bool LauncherLinked() override { return false; }
  void SendStatusToLauncher(const std::string&, int) override {}
  void SendProgressToLauncher(const DisplayRecord&) override {}
  void SetApplicationIcon(const UI::ImageRef&) override {}
  void SelectNextSession() override {}
  void SelectPreviousSession() override {}
};

// Each shown text of the view and everything inside it, with where it was found.
void CollectTexts(const UI::View& view, const std::string& where, std::vector<std::pair<std::string, std::string>>* texts) {
  // The type checks are separate ifs, not a chain, because one view can match several. A button
  // that is also a control adds both its title and its string value.
  if (const auto* button = dynamic_cast<const UI::Button*>(&view)) texts->emplace_back(where + " button", button->Title());
  if (const auto* control = dynamic_cast<const UI::Control*>(&view)) texts->emplace_back(where + " control", control->StringValue());
  if (const auto* text = dynamic_cast<const UI::TextView*>(&view)) texts->emplace_back(where + " text", text->String());
  if (const auto* table = dynamic_cast<const UI::TableView*>(&view)) {
    for (const auto& column : table->TableColumns()) texts->emplace_back(where + " column", column->Title());
  }
  if (const auto* scroll = dynamic_cast<const UI::ScrollView*>(&view)) {
    // A scroll view may have no document view. The recursion keeps the same place name, so a
    // failure names the window and the kind of text, not the path of nested views.
    if (scroll->DocumentView() != nullptr) CollectTexts(*scroll->DocumentView(), where, texts);
  }
  for (const auto& child : view.Subviews()) CollectTexts(*child, where, texts);
}

// "{", a letter, letters or digits, "}": how the table shows a key it cannot expand.
bool HoldsRawKey(const std::string& text) {
  // A brace that starts no key does not end the search. In "{1} {Key}" the brace at 0 is dropped
  // because a digit follows, and the one at 4 reaches the "}" at 8, so the result is true.
  for (size_t open = text.find('{'); open != std::string::npos; open = text.find('{', open + 1)) {
    size_t end = open + 1;
    // A brace at the very end of the text is dropped here too. The cast matters because the texts
    // hold UTF-8 bytes, and a negative char passed to isalpha is undefined behaviour.
    if (end >= text.size() || std::isalpha(static_cast<unsigned char>(text[end])) == 0) continue;
    while (end < text.size() && std::isalnum(static_cast<unsigned char>(text[end])) != 0) ++end;
    // The run must stop exactly at "}": "{Key" runs off the end and "{Key name}" stops at the
    // space, so neither counts.
    if (end < text.size() && text[end] == '}') return true;
  }
  return false;
}

void CollectWindow(UI::Window& window, const std::string& name, std::vector<std::pair<std::string, std::string>>* texts) {
  // The title belongs to the window rather than to a view, so the walk over the content would miss
  // it.
  texts->emplace_back(name + " title", window.Title());
  if (window.ContentView() != nullptr) CollectTexts(*window.ContentView(), name, texts);
}

TEST(Localization, NoWindowShowsAnUnexpandedTextKey) {
  QuorvaneTest::HeadlessApp();
  SkinResMng::Instance()->SetArchiveName("SkinDownloader.vkr");
  // The skin must be open before the LoadSkin calls below; without it the test stops here.
  ASSERT_TRUE(SkinResMng::Instance()->Open(QV_SKIN_DIR));
  for (const char* language : Downloader::kStringLanguages) {
    SCOPED_TRACE(language);
    // The language is chosen before the windows are built, so loading, localizing and drawing all
    // happen under it.
    Downloader::SetUiLanguage(language);
    // Folder, defaults and windows are made anew for each language, so no text or setting carries
    // over from the one before.
    QuorvaneTest::TempDir temp;
    UserDefaults defaults(temp / "defaults.txt");
    RegisterDownloaderDefaults(defaults);
    LiveSwitches switches;
    PreferencesWindow preferences(defaults, switches);
    preferences.LoadSkin();
    preferences.Localize();
    LicenseWindow license;
    license.LoadSkin();
    license.Localize();
    Host host;
    StateDisplay display(host);
    display.LoadSkin();
    display.ConnectionInfo().Localize();
    // A running download drawn once, with the connection information shown.
    Downloader::DownloadState state;
    state.activity = Downloader::kActivityRunning;
    state.totalSize = 1000;
    state.bytesLeft = 400;
    state.activityLabel = "Sample Patch";
    state.publicAddress = "203.0.113.7";
    state.localAddress = "127.0.0.1";
    state.listenPort = 6881;
    uint32_t handedOver = 0;
    // The record must be accepted, or the redraw would have no running download to show.
    ASSERT_TRUE(display.PushSessionState(state, 0, handedOver));
    display.ConnectionInfo().GetWindow().MakeKeyAndOrderFront();
    display.Refresh(true);

    std::vector<std::pair<std::string, std::string>> texts;
    CollectWindow(preferences.GetWindow(), "preferences", &texts);
    CollectWindow(license.GetWindow(), "licence", &texts);
    CollectWindow(display.Main().GetWindow(), "main", &texts);
    CollectWindow(display.ConnectionInfo().GetWindow(), "connection information", &texts);
    // Guards against an empty pass: if the walk found nothing, the loop below would succeed
    // without checking a text.
    EXPECT_GT(texts.size(), 20u);
    for (const auto& [where, text] : texts) EXPECT_FALSE(HoldsRawKey(text)) << where << ": " << text;
  }
  // The language setting outlasts this test, so it is put back for those that follow.
  Downloader::SetUiLanguage("English");
}

}  // namespace
