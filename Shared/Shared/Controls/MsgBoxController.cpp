/*
 * Runs one reusable message box window: a call sets the text, picks icon and buttons by style,
 * lays them out and blocks in a modal loop until a click or a close ends it with a tag. The
 * controller owns the window and keeps plain pointers to the views handed to its content view.
 * Because the same window serves call after call, each layout pass resets what the previous style
 * or message changed. A file-level pointer holds the current controller, and the last one woken up
 * replaces any earlier one.
 */
#include "Shared/Controls/MsgBoxController.h"

#include <cmath>

#include "Platform/SystemLog/SystemLog.h"
#include "Platform/UI/Application.h"
#include "Shared/SkinHandling/VKRAdditions.h"

using Platform::UI::Rect;

namespace {

MsgBoxController* sharedController = nullptr;  // set by awakeFromNib, on the interface thread

constexpr Rect kMessageFrame(105, 57, 240, 89);
constexpr Platform::UI::Point kIconOrigin{32, 68};

}  // namespace

MsgBoxController::MsgBoxController() {
  // The layout the interface file gives the box.
  msgBox_ = std::make_unique<Platform::UI::Window>(Rect(0, 0, kWidth, kHeight),
                                                   Platform::UI::kWindowTitled | Platform::UI::kWindowClosable,
                                                   Platform::UI::WindowKind::Panel);
  Platform::UI::View* content = msgBox_->ContentView();
  bgView_ = content->Add(std::make_unique<Platform::UI::ImageView>(Rect(0, 0, kWidth, kHeight)));
  bgView_->SetScaling(Platform::UI::ImageScaling::None);
  icon_ = content->Add(std::make_unique<Platform::UI::ImageView>(Rect(kIconOrigin, Platform::UI::Size{48, 48})));
  title_ = content->Add(std::make_unique<Platform::UI::TextField>(Rect(105, 150, 240, 16)));
  title_->SetHidden(true);
  message_ = content->Add(std::make_unique<Platform::UI::TextField>(kMessageFrame));
  btn1_ = content->Add(std::make_unique<RolloverImageButton>(Rect(300, 10, 80, 26)));
  btn1_->SetTag(kButton1Tag);
  btn2_ = content->Add(std::make_unique<RolloverImageButton>(Rect(210, 10, 80, 26)));
  btn2_->SetTag(kButton2Tag);
  for (RolloverImageButton* button : {btn1_, btn2_}) {
    button->SetAction([this](Platform::UI::Control* sender) { buttonClicked(sender); });
  }
  awakeFromNib();
}

MsgBoxController::~MsgBoxController() {
  // A controller woken later may have taken the pointer over, so it is cleared only when it still
  // refers to this one.
  if (sharedController == this) sharedController = nullptr;
  msgBox_->SetDelegate(nullptr);
}

MsgBoxController* MsgBoxController::Shared() {
  if (sharedController == nullptr) {
    static MsgBoxController* made = new MsgBoxController();  // lives for the process, as the box does
    // The static is constructed once, so this assignment puts the same controller back after a
    // later one took the pointer and was destroyed.
    sharedController = made;
  }
  return sharedController;
}

void MsgBoxController::awakeFromNib() {
  sharedController = this;
  msgBox_->SetDelegate(this);
}

// Until this has run both icon pictures are null, and readyControlsbyStyle then gives the icon an
// empty frame.
void MsgBoxController::localize() {
  bgView_->SetImage(VKRAdditions::imageNamed("messagebox_bg.jpg", true));
  iconImgE = VKRAdditions::imageNamed("icon_exclamation.png", true);
  iconImgQ = VKRAdditions::imageNamed("icon_question.png", true);
}

int MsgBoxController::doModal(const std::string& title, const std::string& message, int style) {
  msgBox_->SetTitle(title);
  message_->SetStringValue(message);
  readyControlsbyStyle(message, style);
  msgBox_->Center();
  // Blocks here until buttonClicked passes a tag to StopModal; that tag is the result.
  return Platform::UI::Application::Shared().RunModal(msgBox_.get());
}

void MsgBoxController::readyControlsbyStyle(const std::string& message, int style) {
  const double W = msgBox_->Frame().Width();
  if (style != kStyleQuestion) {
    icon_->SetImage(iconImgE);
    btn1_->SetHidden(false);
    btn2_->SetHidden(true);
    btn1_->SetKeyEquivalent(Platform::UI::kKeyReturn);
    // Drops the Escape key that an earlier question may have left on the now hidden second button.
    btn2_->SetKeyEquivalent("");
    btn1_->setImageswithFilename("btn_ok");
    btn1_->SetTitle("");
    // The fit must follow the new pictures and come before the size is read, since the position
    // depends on the width.
    btn1_->fitToContent();
    const Platform::UI::Size size = btn1_->Frame().size;
    // Right-aligned with a 20 point margin: with W 400 and a picture 80 wide, x is 300.
    btn1_->SetFrame(Rect(std::trunc(W - size.width - 20), 10, size.width, size.height));
  } else {
    icon_->SetImage(iconImgQ);
    btn1_->SetHidden(false);
    btn2_->SetHidden(false);
    btn1_->SetKeyEquivalent(Platform::UI::kKeyReturn);
    btn2_->SetKeyEquivalent(Platform::UI::kKeyEscape);
    btn1_->setImageswithFilename("btn_yes");
    btn2_->setImageswithFilename("btn_no");
    btn1_->SetTitle("");
    btn2_->SetTitle("");
    btn1_->fitToContent();
    btn2_->fitToContent();
    const Platform::UI::Size s1 = btn1_->Frame().size, s2 = btn2_->Frame().size;
    // The pair centred, 5 points apart.
    const double x1 = std::trunc((W - (s1.width + s2.width + 5)) * 0.5);
    // With W 400 and both buttons 80 wide, x1 is 117.5 cut to 117, and the second button starts at
    // 202.
    btn1_->SetFrame(Rect(x1, 10, s1.width, s1.height));
    btn2_->SetFrame(Rect(x1 + 5 + s1.width, 10, s2.width, s2.height));
  }
  const Platform::UI::ImageRef& picture = icon_->GetImage();
  icon_->SetFrame(Rect(kIconOrigin, picture ? picture->GetSize() : Platform::UI::Size()));
  // Restores the full area, which a shorter earlier message may have shrunk.
  message_->SetFrame(kMessageFrame);

  // The text in the system font of the field's size, centred vertically when it is lower than
  // the area.
  Platform::UI::TextAttributes attributes;
  attributes.font = Platform::UI::Font::System(Platform::UI::Font::SystemFontSizeForControlSize(message_->GetControlSize()));
  const Platform::UI::AttributedString text(message, attributes);
  // Empty text counts as full height, so the frame stays whole. A text 17 high gets y = 57 + (89 -
  // 17) / 2 = 93.
  const double height = text.Empty() ? kMessageFrame.Height() : text.Measure(kMessageFrame.Width()).height;
  if (height < kMessageFrame.Height()) {
    message_->SetFrame(Rect(kMessageFrame.MinX(), kMessageFrame.MinY() + (kMessageFrame.Height() - height) / 2,
                            kMessageFrame.Width(), height));
  }
  if (message_->Superview() != nullptr) message_->Superview()->SetNeedsDisplay();
  message_->SetAttributedStringValue(text);
}

void MsgBoxController::buttonClicked(Platform::UI::Control* sender) {
  const int tag = sender != nullptr ? sender->Tag() : 0;
  Platform::SystemLog("nRet = %d\n", tag);
  msgBox_->OrderOut();
  Platform::UI::Application::Shared().StopModal(tag);
}

void MsgBoxController::WindowWillClose(Platform::UI::Window& window) {
  // The close box: no button, so the box answers 0. (Already on the interface thread.)
  if (window.IsVisible()) buttonClicked(nullptr);
}

int ShowMessageBox(int style, const std::string& title, const std::string& message) {
  return MsgBoxController::Shared()->doModal(title, message, style);
}
