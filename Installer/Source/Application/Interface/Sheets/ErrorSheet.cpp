/*
 * Shows a list of installer messages and returns the number of the button that answered it.
 * ShowErrorList passes a request held on its own stack to the interface thread, where doErrorSheet
 * fills the sheet and runs it modally. current_ names the request on show, and lock_ is held for
 * as long as it is set, so another thread waits for a list to close by taking the lock. Whatever
 * closes the sheet must therefore clear current_ and release the lock. With a launcher connected,
 * the list is sent there and no sheet appears.
 */
#include "InstallerInterface/ErrorSheet.h"

#include <algorithm>

#include "InstallerInterface/InstallPathSheet.h"
#include "InstallerInterface/InstallerInterface.h"
#include "InstallerInterface/LocalizedTitles.h"
#include "Views/URLDetection.h"
#include "Platform/RunLoop/RunLoop.h"
#include "Platform/UI/Application.h"
#include "Platform/UI/AttributedString.h"
#include "Platform/UI/Event.h"
#include "Platform/UI/Font.h"
#include "Platform/UI/MainThread.h"
#include "ScriptModel/ProductQueries.h"
#include "Shared/Controls/ButtonImageGroup.h"
#include "Shared/SkinHandling/VKRAdditions.h"

using Platform::UI::Application;
using Platform::UI::AttributedString;
using Platform::UI::Color;
using Platform::UI::Rect;
using Platform::UI::Size;

namespace {

// The interface file's layout of the skinned sheet, sized to its background picture.
constexpr Size kSheetSize{420, 300};
constexpr Rect kButton1Frame(290, 16, 110, 26);
constexpr Rect kButton2Frame(170, 16, 110, 26);
constexpr Rect kMessageFrame(20, 236, 380, 48);
constexpr Rect kScrollFrame(20, 56, 380, 172);
constexpr double kMostListHeight = 350;

// A null text becomes an empty string, since building a std::string from a null pointer is
// undefined.
std::string Text(const char* text) { return text != nullptr ? std::string(text) : std::string(); }

}  // namespace

ErrorSheet::ErrorSheet(InstallerInterface& owner) : owner_(owner) {
  using namespace Platform::UI;
  sheet_ = std::make_unique<Window>(Rect(Point{0, 0}, kSheetSize), kWindowTitled | kWindowClosable, WindowKind::Panel);
  sheet_->SetDelegate(this);
  sheet_->SetMinSize(Size{300, 150});
  View* content = sheet_->ContentView();
  background_ = content->Add(std::make_unique<ImageView>(Rect(Point{0, 0}, kSheetSize)));
  background_->SetScaling(ImageScaling::None);
  background_->SetAutoresizingMask(kAutoresizeWidth | kAutoresizeHeight);
  message_ = content->Add(std::make_unique<TextField>(kMessageFrame));
  message_->SetTextColor(Color::White());
  message_->SetAutoresizingMask(kAutoresizeMinYMargin | kAutoresizeWidth);
  scroll_ = content->Add(std::make_unique<ScrollView>(kScrollFrame));
  scroll_->SetBackgroundColor(Color::Gray(0.96));
  scroll_->SetAutoresizingMask(kAutoresizeWidth | kAutoresizeHeight);
  list_ = scroll_->SetDocument(std::make_unique<TextView>(Rect(0, 0, kScrollFrame.Width() - ScrollView::kScrollerWidth, 0)));
  list_->SetAutoresizingMask(kAutoresizeWidth);
  list_->SetDrawsBackground(false);
  button1_ = content->Add(std::make_unique<RolloverImageButton>(kButton1Frame));
  button2_ = content->Add(std::make_unique<RolloverImageButton>(kButton2Frame));
  // Both buttons stay at the right and bottom edges when the sheet is resized, while the list
  // between them and the message takes the change.
  for (RolloverImageButton* button : {button1_, button2_}) {
    button->awakeFromNib();
    button->SetBordered(false);
    button->SetAutoresizingMask(kAutoresizeMinXMargin | kAutoresizeMaxYMargin);
  }
  button1_->SetAction([this](Control*) { clickedErrorSheetButton1(); });
  button2_->SetAction([this](Control*) { clickedErrorSheetButton2(); });
  Quorvane::Thread::MutexInit(&lock_);
}

ErrorSheet::~ErrorSheet() {
  sheet_->SetDelegate(nullptr);
  Quorvane::Thread::MutexDestroy(&lock_);
}

int32_t ErrorSheet::ShowErrorList(const InstallerStatusList& list, const char* message, const char* firstButton,
                                  const char* secondButton, int32_t defaultAnswer) {
  InterfaceHost& host = owner_.Host();
  if (host.LauncherConnected()) {
    // The launcher gets one string, the message, "||", then a line for each status that has text:
    // "Failed" with the texts "a" and "b" becomes "Failed||a\nb\n".
    std::string text = Text(message) + "||";
    for (const InstallerStatus& status : list) {
      if (!status.text.empty()) text.append(status.text.c_str(), status.text.size()).push_back('\n');
    }
    // The launcher is told of a repair choice only when the second button carries the localized
    // repair text; another second button is not passed on.
    const bool repair = secondButton != nullptr && Text(secondButton) == LocalizedText("{RepairButton}");
    host.SendErrorList(text.c_str(), host.CancelRequested() ? 3 : 1, repair);
    // Nobody answers here: the caller's default stands.
    return defaultAnswer;
  }
  // The request points to the caller's list and is itself captured by reference, so this method
  // must not return before the interface thread has finished with it.
  Request request;
  request.list = &list;
  request.message = Text(message);
  request.firstButton = Text(firstButton);
  request.hasSecondButton = secondButton != nullptr;
  request.secondButton = Text(secondButton);
  request.defaultAnswer = defaultAnswer;
  // From another thread, while another list is up, wait for it here rather than in a task of the
  // interface thread: a task that waits there keeps back the tasks queued behind it, and one of
  // them may be what closes the sheet.
  const bool worker = !Platform::RunLoop::Main().IsLoopThread();
  bool shown = false;
  while (!shown) {
    Platform::PerformOnMainThread(
        [this, &request, &shown, worker] {
          // current_ is tested on the interface thread, which also sets and clears it, so no other
          // request can slip in between this test and the showing.
          if (worker && current_ != nullptr && !Application::Shared().IsTerminating()) return;
          shown = true;
          doErrorSheet(request);
        },
        true);
    // Sleeps until the list on show releases the lock. Another thread may get its list up first
    // after that, which is why the test is made again in a loop.
    if (!shown) blockUntilErrorSheetCompletes();
  }
  blockUntilErrorSheetCompletes();
  return request.result;
}

// Runs one request from layout to answer on the interface thread, and returns once its modal
// session is over. The answer is left in request.result by Finish or cancelErrorDialog, not
// returned.
void ErrorSheet::doErrorSheet(Request& request) {
  Platform::UI::AssertInterfaceThread("ErrorSheet::doErrorSheet");
  Application& app = Application::Shared();
  // One list at a time: another caller's sheet is answered first.
  while (current_ != nullptr && !app.IsTerminating()) {
    // Keeps the loop running while it waits, because the sheet on show needs this same thread for
    // the click that closes it.
    Platform::RunLoop::Main().RunUntil([this] { return current_ == nullptr; }, 100, Platform::RunLoopMode::ModalPanel);
  }
  if (app.IsTerminating()) {
    // The application is ending, so no sheet is shown and the request is answered as 2. The lock
    // has not been taken yet and needs no release.
    request.result = 2;
    return;
  }
  const bool classic = owner_.Host().ClassicDialogs();
  if (classic) {
    setClassicErrorSheet();
  } else {
    setSkinnedErrorSheet();
  }
  // Taken here but released in closeErrorDialog or cancelErrorDialog, on this same thread. A path
  // that leaves the sheet without either of them would block the waiting threads for good.
  Quorvane::Thread::MutexLock(&lock_);
  current_ = &request;
  const Quorvane::STL::String title = GetDisplayTitle();
  sheet_->SetTitle(std::string(title.c_str(), title.size()));

  button1_->SetTitle(StripMnemonic(request.firstButton));
  if (!classic) selectButtonImage(*button1_, request.firstButton);
  // The layout just applied gives the second button its size (a sheet without one shrank it).
  button2Size_ = button2_->Frame().size;
  // Without a second button it takes no room, no key and no click.
  button2_->SetHidden(!request.hasSecondButton);
  if (request.hasSecondButton) {
    button2_->SetFrameSize(button2Size_);
    button2_->SetTitle(StripMnemonic(request.secondButton));
    if (!classic) selectButtonImage(*button2_, request.secondButton);
    button2_->SetKeyEquivalent(Platform::UI::kKeyEscape);
  } else {
    button2_->SetFrameSize(Size{0, 0});
    button2_->SetKeyEquivalent("");
  }
  // Return answers what the caller would answer for the user.
  button1_->SetKeyEquivalent("");
  // With a second button and a default of 2, Return goes to that button in place of the Escape set
  // above. In the other cases, such as a default of 2 without a second button, Return presses the
  // first.
  if (request.hasSecondButton && request.defaultAnswer == 2) {
    button2_->SetKeyEquivalent(Platform::UI::kKeyReturn);
  } else {
    button1_->SetKeyEquivalent(Platform::UI::kKeyReturn);
  }
  sheet_->ContentView()->SetNeedsDisplay();
  message_->SetStringValue(request.message);

  AttributedString text;
  Platform::UI::TextAttributes body, gap;
  body.font = Platform::UI::Font::System(12);
  gap.font = Platform::UI::Font::System(7);
  if (request.list != nullptr) {
    for (const InstallerStatus& status : *request.list) {
      // An entry without text would show as an icon beside nothing, so it is left out, as it is in
      // the launcher's string.
      if (status.text.empty()) continue;
      if (Platform::UI::ImageRef icon = IconForLevel(status.level)) text.AppendImage(icon, body);
      text.Append(" ", body);
      AttributedString line(std::string_view(status.text.c_str(), status.text.size()), body);
      text.Append(DetectURLs(line));
      text.Append("\n", body);
      // The second line break is set in the small 7 point font, which makes a narrow gap between
      // entries instead of a full blank line.
      text.Append("\n", gap);
    }
  }
  list_->SetString("");
  // Drops the gap's line break after the last entry, where nothing follows for it to separate.
  list_->SetAttributedString(text.WithoutLastCharacter());
  list_->SetTextColor(Color{0.5, 0.5, 0.5, 1.0});
  scroll_->ScrollToTop();

  owner_.BeginSheet(*sheet_);
  // modal_ tells EndModalSession, through the function passed to it, whether this session still
  // runs. It must be set before RunModal and cleared right after it.
  modal_ = true;
  app.RunModal(sheet_.get());
  modal_ = false;
  // Closed by a button, a cancel, or the application's end.
  if (current_ == &request) Finish(2);
}

// Records the skinned look once, before either layout first changes the controls. Both layouts
// call it behind propsSaved_, since saving after the classic layout would record the classic
// frames as the skinned ones.
void ErrorSheet::saveErrorSheetProperties() {
  props_.size = sheet_->ContentSize();
  props_.button1Bordered = button1_->IsBordered();
  props_.button1Frame = button1_->Frame();
  props_.button2Bordered = button2_->IsBordered();
  props_.button2Frame = button2_->Frame();
  props_.msgFrame = message_->Frame();
  props_.msgTxtColor = message_->TextColor();
  props_.msgHidden = message_->IsHidden();
  props_.scrollFrame = scroll_->Frame();
  props_.scrollBorderType = scroll_->GetBorderType();
  props_.scrollBackground = scroll_->BackgroundColor();
  propsSaved_ = true;
}

// Puts back each saved property that the classic layout changes, so the two looks can alternate
// from one request to the next.
void ErrorSheet::setSkinnedErrorSheet() {
  if (!propsSaved_) saveErrorSheetProperties();
  sheet_->SetContentSize(props_.size);
  button1_->SetBordered(props_.button1Bordered);
  button1_->SetFrame(props_.button1Frame);
  button2_->SetBordered(props_.button2Bordered);
  button2_->SetFrame(props_.button2Frame);
  message_->SetFrame(props_.msgFrame);
  message_->SetTextColor(props_.msgTxtColor);
  message_->SetHidden(props_.msgHidden);
  scroll_->SetFrame(props_.scrollFrame);
  scroll_->SetBorderType(props_.scrollBorderType);
  scroll_->SetBackgroundColor(props_.scrollBackground);
  for (RolloverImageButton* button : {button1_, button2_}) button->SetTitleColor(Color::White());
  // loadSkinErrorSheet
  backgroundImage_ = VKRAdditions::imageNamed("pref_backgnd.png", true);
  background_->SetImage(backgroundImage_);
  background_->SetHidden(false);
}

void ErrorSheet::setClassicErrorSheet() {
  if (!propsSaved_) saveErrorSheetProperties();
  sheet_->SetContentSize(Size{575, 203});
  // Plain push buttons: no pictures (which would size them), black titles; no skin behind.
  for (RolloverImageButton* button : {button1_, button2_}) {
    button->setImages(ButtonImageGroup{});
    button->SetTitleColor(Color::Black());
  }
  button1_->SetBordered(true);
  button1_->SetFrame(Rect(434, 12, 127, 32));
  button2_->SetBordered(true);
  button2_->SetFrame(Rect(301, 12, 127, 32));
  message_->SetFrame(Rect(17, 160, 541, 37));
  message_->SetTextColor(Color::Black());
  message_->SetHidden(false);
  scroll_->SetFrame(Rect(20, 60, 535, 93));
  scroll_->SetBorderType(Platform::UI::BorderType::Bezel);
  scroll_->SetBackgroundColor(Color::White());
  background_->SetImage(nullptr);
  background_->SetHidden(true);
}

// Fits the sheet to its list, up to 350 high. With a content height of 300, a scroll area of 172
// and text 92 high, 100 is wanted: the content becomes 300 + 100 - 172 = 228 and the scroll area
// 228 - (300 - 172) = 100. The sheet's minimum height wins when the result would be smaller.
void ErrorSheet::resizeErrorSheet() {
  const double wanted = std::min(list_->LayoutHeight() + 8, kMostListHeight);
  const Size old = sheet_->ContentSize();
  const Rect scroll = scroll_->Frame();
  const double height = std::max(old.height + wanted - scroll.Height(), sheet_->MinSize().height);
  const Rect frame = sheet_->Frame();
  // The origin stays; the content view's subviews follow their masks.
  const Rect content = sheet_->ContentRectForFrameRect(frame);
  sheet_->SetFrame(sheet_->FrameRectForContentRect(Rect(content.origin, Size{old.width, height})));
  scroll_->SetFrame(Rect(scroll.MinX(), scroll.MinY(), list_->Frame().Width() + Platform::UI::ScrollView::kScrollerWidth,
                         height - (old.height - scroll.Height())));
}

// Picks the picture by comparing the whole localized text, so callers pass the text before
// StripMnemonic changes it. A text that matches none of the three gets the OK picture.
void ErrorSheet::selectButtonImage(RolloverImageButton& button, const std::string& text) {
  const char* set = "btn_ok";
  if (text == LocalizedText("{OK}")) {
    set = "btn_ok";
  } else if (text == LocalizedText("{Cancel}")) {
    set = "btn_cancel";
  } else if (text == LocalizedText("{RepairButton}")) {
    set = "btn_repair";
  }
  button.setImageswithFilename(set);
}

void ErrorSheet::clickedErrorSheetButton1() {
  owner_.Paths().ClearResponse();
  Finish(1);
}

void ErrorSheet::clickedErrorSheetButton2() { Finish(2); }

// The result goes into the request before the close, because closing clears current_ and lets
// waiting threads go on.
void ErrorSheet::Finish(int32_t result) {
  result_.store(result, std::memory_order_release);
  if (current_ != nullptr) current_->result = result;
  closeErrorDialog();
}

// Ends the session, hides the sheet, clears current_ and only then unlocks, so a thread woken by
// the lock finds no request on show. Without a request it returns before the unlock, which keeps a
// second call from releasing a lock that is not held.
void ErrorSheet::closeErrorDialog() {
  if (current_ == nullptr) return;
  owner_.EndModalSession(*sheet_, Platform::UI::kModalResponseStop, [this] { return modal_; });
  owner_.EndSheet(*sheet_);
  current_ = nullptr;
  Quorvane::Thread::MutexUnlock(&lock_);
}

// Answers the list on show with 2 from code rather than by a click, and ends the session with the
// abort code. With no list up it leaves result_ alone, whereas Finish stores its value in any
// case.
void ErrorSheet::cancelErrorDialog() {
  if (current_ == nullptr) return;
  result_.store(2, std::memory_order_release);
  current_->result = 2;
  owner_.EndModalSession(*sheet_, Platform::UI::kModalResponseAbort, [this] { return modal_; });
  owner_.EndSheet(*sheet_);
  current_ = nullptr;
  Quorvane::Thread::MutexUnlock(&lock_);
}

// Takes the lock just to wait for it; nothing is read while it is held. It returns at once when no
// list is on show.
void ErrorSheet::blockUntilErrorSheetCompletes() {
  Quorvane::Thread::MutexLock(&lock_);
  Quorvane::Thread::MutexUnlock(&lock_);
}

// The close box answers like the first button, and so clears the path sheet's response too.
bool ErrorSheet::WindowShouldClose(Platform::UI::Window&) {
  if (current_ != nullptr) clickedErrorSheetButton1();
  return false;  // ordered out already
}

void ErrorSheet::LoadIcons() {
  if (iconsLoaded_) return;
  // Set before the loading, so the files are tried once even when a picture is not found.
  iconsLoaded_ = true;
  const std::string& folder = owner_.ResourceFolder();
  errorIcon_ = Platform::UI::Image::FromFile(folder + "/Error.png");
  warningIcon_ = Platform::UI::Image::FromFile(folder + "/Warning.png");
  messageIcon_ = Platform::UI::Image::FromFile(folder + "/Message.png");
}

Platform::UI::ImageRef ErrorSheet::IconForLevel(int32_t level) {
  LoadIcons();
  switch (level) {
    case InstallerStatus::kOk:
    case InstallerStatus::kMessage:
    case InstallerStatus::kCancel:
      return messageIcon_;
    case InstallerStatus::kWarning:
      return warningIcon_;
    // Levels not named above, unknown ones included, show the error picture.
    default:
      return errorIcon_;
  }
}
