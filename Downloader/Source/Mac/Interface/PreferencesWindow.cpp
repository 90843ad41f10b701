/*
 * Runs the preferences window and carries its three checkboxes between the stored defaults and the
 * switches used while the program runs. Revert loads the checkboxes from the defaults, and the OK
 * button writes them back and updates the switches, while Cancel discards the edits. ApplyAtLaunch
 * sets the switches from the stored values without showing the window. Peer-to-peer can also be
 * disallowed from outside through the shared switches, and that overrides the checkbox.
 */
#include "DownloaderInterface/PreferencesWindow.h"

#include "Downloader/StringTable.h"
#include "Shared/Controls/ChangeTextColor.h"
#include "Shared/SkinHandling/VKRAdditions.h"

namespace DownloaderInterface {

namespace UI = Platform::UI;
using UI::Color;
using UI::Rect;

namespace {

constexpr double kWidth = 420, kHeight = 300;

std::string Std(const Quorvane::STL::String& text) { return std::string(text.data(), text.size()); }

UI::Button* Checkbox(UI::View* parent, const Rect& frame, const char* identifier) {
  auto* box = parent->Add(std::make_unique<UI::Button>(frame, UI::ButtonType::Switch));
  box->SetIdentifier(identifier);
  return box;
}

UI::TextField* Info(UI::View* parent, const Rect& frame) {
  auto* field = parent->Add(std::make_unique<UI::TextField>(frame));
  field->SetEditable(false);
  field->SetBezeled(false);
  field->SetBordered(false);
  field->SetDrawsBackground(false);
  field->SetWraps(true);
  field->SetTextColor(Color::Gray(0.8));
  field->SetFont(UI::Font::System(10));
  return field;
}

}  // namespace

// One shared set, created on the first call and kept until the program ends.
LiveSwitches& GetLiveSwitches() {
  static LiveSwitches switches;
  return switches;
}

// RestoreClicked sets these same values, on, on and off, directly on the checkboxes, so a change
// here must be made there too.
void RegisterDownloaderDefaults(UserDefaults& defaults) {
  defaults.RegisterDefaults({{kEnablePeerToPeer, "YES"}, {kEnableBackgroundDownloading, "YES"}, {kEnableFastBackground, "NO"}});
}

PreferencesWindow::PreferencesWindow(UserDefaults& defaults, LiveSwitches& switches)
    : defaults_(defaults), switches_(switches),
      window_(std::make_unique<UI::Window>(Rect(0, 0, kWidth, kHeight), UI::kWindowTitled | UI::kWindowClosable)) {
  // The content view owns what is added to it; the members only point to the controls.
  UI::View* content = window_->ContentView();
  background_ = content->Add(std::make_unique<UI::ImageView>(Rect(0, 0, kWidth, kHeight)));
  background_->SetScaling(UI::ImageScaling::None);
  peerToPeer = Checkbox(content, Rect(20, 250, 380, 20), "peer-to-peer");
  peerInfo = Info(content, Rect(40, 214, 300, 34));
  peerHelp = content->Add(std::make_unique<URLButton>(Rect(340, 230, 70, 14)));
  backgroundDownloading = Checkbox(content, Rect(20, 180, 380, 20), "background");
  backgroundHelp = content->Add(std::make_unique<URLButton>(Rect(340, 164, 70, 14)));
  fastBackground = Checkbox(content, Rect(20, 130, 380, 20), "full-speed");
  fastInfo = Info(content, Rect(40, 94, 300, 34));
  fastHelp = content->Add(std::make_unique<URLButton>(Rect(340, 110, 70, 14)));
  restoreButton = content->Add(std::make_unique<RolloverImageButton>(Rect(20, 20, 90, 26)));
  cancelButton = content->Add(std::make_unique<RolloverImageButton>(Rect(kWidth - 210, 20, 90, 26)));
  okButton = content->Add(std::make_unique<RolloverImageButton>(Rect(kWidth - 100, 20, 80, 26)));
  for (RolloverImageButton* button : {restoreButton, cancelButton, okButton}) {
    button->awakeFromNib();
    button->SetBordered(false);
  }
  okButton->SetIdentifier("ok");
  cancelButton->SetIdentifier("cancel");
  restoreButton->SetIdentifier("defaults");
  // Return presses OK and Escape presses Cancel.
  okButton->SetKeyEquivalent("\r");
  cancelButton->SetKeyEquivalent("\x1b");
  okButton->SetAction([this](UI::Control*) { OkClicked(); });
  cancelButton->SetAction([this](UI::Control*) { CancelClicked(); });
  restoreButton->SetAction([this](UI::Control*) { RestoreClicked(); });
  // Needs all three checkboxes to exist, so it comes after they are created.
  Revert();
}

PreferencesWindow::~PreferencesWindow() = default;

void PreferencesWindow::LoadSkin() {
  // Without the picture the window keeps its built-in size.
  if (UI::ImageRef picture = VKRAdditions::imageNamed("pref_backgnd.png")) {
    background_->SetImage(picture);
    window_->SetContentSize(picture->GetSize());
    background_->SetFrame(Rect(0, 0, picture->GetSize().width, picture->GetSize().height));
  }
  okButton->setImageswithFilename("btn_ok");
  cancelButton->setImageswithFilename("btn_cancel");
  restoreButton->setImageswithFilename("btn_defaults");
  // Sets the checkbox titles to the same grey as the info texts.
  for (UI::Button* box : {peerToPeer, backgroundDownloading, fastBackground}) changeTextColor(*box, Color::Gray(0.8));
}

void PreferencesWindow::Localize() {
  window_->SetTitle(Std(Downloader::GetMenuText("PreferencesWindowTitle")));
  peerToPeer->SetTitle(Std(Downloader::GetMenuText("PreferencesEnablePeerCheckbox")));
  backgroundDownloading->SetTitle(Std(Downloader::GetMenuText("PreferencesEnableBackgroundDownloadingCheckbox")));
  fastBackground->SetTitle(Std(Downloader::GetMenuText("PreferencesEnableFullSpeed")));
  fastBackground->SizeToFit();
  peerInfo->SetStringValue(Std(Downloader::GetLocalizedString("PreferencesEnablePeerInfo")));
  fastInfo->SetStringValue(Std(Downloader::GetLocalizedString("PreferencesEnableFullSpeedInfo")));
  const std::string more = Std(Downloader::GetLocalizedString("MoreInfo"));
  peerHelp->setTitleAsURL(more);
  fastHelp->setTitleAsURL(more);
  backgroundHelp->setTitleAsURL(more);
  peerHelp->setURL(Std(Downloader::GetLocalizedString("PreferencesEnablePeerURL")));
  backgroundHelp->setURL(Std(Downloader::GetLocalizedString("PreferencesEnableBackgroundDownloadingURL")));
  fastHelp->setURL(Std(Downloader::GetLocalizedString("PreferencesEnableFullSpeedURL")));
}

// Reads the switches from the checkboxes after Revert, not straight from the defaults, so a
// disallowed peer-to-peer comes out as 0 even when the stored choice is on.
void PreferencesWindow::ApplyAtLaunch() {
  Revert();
  switches_.peerToPeerEnabled = peerToPeer->State() == 1 ? 1 : 0;
  switches_.fastBackground = fastBackground->State() == 1 ? 1 : 0;
}

void PreferencesWindow::Revert() {
  peerToPeer->SetState(defaults_.Bool(kEnablePeerToPeer) ? 1 : 0);
  backgroundDownloading->SetState(defaults_.Bool(kEnableBackgroundDownloading) ? 1 : 0);
  fastBackground->SetState(defaults_.Bool(kEnableFastBackground) ? 1 : 0);
  // Must follow the loading of the stored state, which could otherwise turn a disallowed checkbox
  // back on.
  KeepPeerToPeerAllowed();
}

// Forces the checkbox off and greys it out while peer-to-peer is not allowed. When it is allowed
// this only enables the checkbox and leaves its state alone, so callers set the state first.
void PreferencesWindow::KeepPeerToPeerAllowed() {
  const bool allowed = switches_.peerToPeerAllowed.load() != 0;
  if (!allowed) peerToPeer->SetState(0);
  peerToPeer->SetEnabled(allowed);
}

void PreferencesWindow::Show() {
  // Loads the checkboxes afresh each time, which also picks up a change in whether peer-to-peer is
  // allowed since the window was last shown.
  Revert();
  window_->MakeKeyAndOrderFront();
}

void PreferencesWindow::OkClicked() {
  // A checkbox kept off because peer-to-peer is not allowed leaves the user's choice stored.
  if (peerToPeer->IsEnabled()) defaults_.SetBool(kEnablePeerToPeer, peerToPeer->State() == 1);
  // The background downloading choice is only stored; unlike the other two it has no switch
  // updated here.
  defaults_.SetBool(kEnableBackgroundDownloading, backgroundDownloading->State() == 1);
  defaults_.SetBool(kEnableFastBackground, fastBackground->State() == 1);
  defaults_.Synchronize();
  // The switch follows the checkbox even when its value was not stored above, so peer-to-peer is
  // off for this run while it is disallowed.
  switches_.peerToPeerEnabled = peerToPeer->State() == 1 ? 1 : 0;
  switches_.fastBackground = fastBackground->State() == 1 ? 1 : 0;
  window_->OrderOut();
}

void PreferencesWindow::CancelClicked() {
  // Puts the checkboxes back to the stored values; the switches need no change because edits reach
  // them only through OK.
  Revert();
  window_->OrderOut();
}

// Changes the checkboxes only. Nothing is stored or applied until OK, and Cancel still brings back
// the earlier choices.
void PreferencesWindow::RestoreClicked() {
  peerToPeer->SetState(1);
  backgroundDownloading->SetState(1);
  fastBackground->SetState(0);
  KeepPeerToPeerAllowed();
}

}  // namespace DownloaderInterface
