/*
 * Lays out an alert window from a message, optional informative text, an icon and a row of
 * buttons, and shows it modally or as a sheet. RunModal and BeginSheetModal both call Build first,
 * which makes the window if there is none yet. A pressed button ends whichever presentation is
 * active with its own code, which reaches the caller as RunModal's result or through the done
 * callback. The button actions and the sheet callback hold a plain pointer to the alert, so it
 * must outlive its presentation.
 */
#include "Platform/UI/Alert.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "InterfaceThread.h"
#include "Platform/UI/Application.h"
#include "Platform/UI/Button.h"
#include "Platform/UI/ImageView.h"
#include "Platform/UI/TextField.h"
#include "Platform/UI/Window.h"

namespace Platform::UI {

namespace {

constexpr double kWidth = 420;
constexpr double kMargin = 20;
constexpr double kIcon = 48;
constexpr double kButtonHeight = 26;

Color IconColor(AlertStyle style) {
  switch (style) {
    case AlertStyle::Critical:
      return Color::RGB(0.85, 0.2, 0.15);
    case AlertStyle::Informational:
      return Color::RGB(0.25, 0.5, 0.9);
    default:
      return Color::RGB(0.95, 0.7, 0.1);
  }
}

}  // namespace

Alert::Alert() = default;
Alert::~Alert() = default;

void Alert::Build() {
  if (window_) return;
  // Three margins (left, between icon and text, right) and the icon leave 420 - 60 - 48 = 312 for
  // the text.
  const double textWidth = kWidth - 3 * kMargin - kIcon;
  const Font bold = Font::BoldSystem();
  const Font plain = Font::System(Font::SmallSystemFontSize());
  const double messageHeight = std::ceil(AttributedString(message_).Measure(textWidth, bold).height);
  const double infoHeight = informative_.empty() ? 0 : std::ceil(AttributedString(informative_).Measure(textWidth, plain).height);
  const double textHeight = messageHeight + (infoHeight > 0 ? 8 + infoHeight : 0);
  // The icon sets the least height: a message 17 high without informative text gives 20 + 48 + 20
  // + 26 + 20 = 134.
  const double height = kMargin + std::max(kIcon, textHeight) + kMargin + kButtonHeight + kMargin;
  window_ = std::make_unique<Window>(Rect(0, 0, kWidth, height), kWindowTitled, WindowKind::Panel);
  window_->Center();
  View* content = window_->ContentView();

  ImageRef icon = icon_;
  if (!icon) {
    // Without a custom icon, a disc of radius 22 in the style's colour is drawn, with a white bar
    // (y 16 to 38) and dot (y 8 to 14) as an exclamation mark.
    icon = Image::Blank(static_cast<int>(kIcon), static_cast<int>(kIcon));
    const Color color = IconColor(style_);
    icon->Draw([&](Canvas& canvas) {
      canvas.SetColor(color);
      canvas.AddArc(Point{kIcon / 2, kIcon / 2}, kIcon / 2 - 2, 0, 2 * std::numbers::pi);
      canvas.Fill();
      canvas.FillRect(Rect(kIcon / 2 - 3, 16, 6, 22), Color::White());
      canvas.FillRect(Rect(kIcon / 2 - 3, 8, 6, 6), Color::White());
    });
  }
  content->Add(std::make_unique<ImageView>(Rect(kMargin, height - kMargin - kIcon, kIcon, kIcon), icon));

  const double textX = 2 * kMargin + kIcon;
  auto message = std::make_unique<TextField>(Rect(textX, height - kMargin - messageHeight, textWidth, messageHeight), message_);
  message->SetFont(bold);
  content->Add(std::move(message));
  if (infoHeight > 0) {
    auto info = std::make_unique<TextField>(
        Rect(textX, height - kMargin - messageHeight - 8 - infoHeight, textWidth, infoHeight), informative_);
    info->SetFont(plain);
    content->Add(std::move(info));
  }

  std::vector<std::string> titles = buttons_;
  if (titles.empty()) titles.push_back("OK");
  // Right to left, the first (default) button rightmost.
  double right = kWidth - kMargin;
  for (size_t i = 0; i < titles.size(); ++i) {
    auto button = std::make_unique<Button>(Rect(0, kMargin, 80, kButtonHeight));
    button->SetTitle(titles[i]);
    button->SizeToFit();
    // With a width of 82 the first button starts at 400 - 82 = 318, and the next one ends at 310,
    // leaving a gap of 8. The row does not wrap.
    const double width = std::max(82.0, button->Frame().Width());
    button->SetFrame(Rect(right - width, kMargin, width, kButtonHeight));
    right -= width + 8;
    if (i == 0) button->SetKeyEquivalent(kKeyReturn);
    if (titles[i] == "Cancel") button->SetKeyEquivalent(kKeyEscape);
    // The code follows the position in the list, not the title, so reordering the buttons changes
    // what callers receive.
    const int code = kAlertFirstButtonReturn + static_cast<int>(i);
    button->SetAction([this, code](Control*) {
      Application& app = Application::Shared();
      // The presentation is looked up at the press, since the same built window can serve as a
      // sheet or run modally.
      if (Window* parent = window_->SheetParent()) {
        parent->EndSheet(window_.get(), code);
      } else {
        window_->OrderOut();
        app.StopModal(code);
      }
    });
    content->Add(std::move(button));
  }
}

int Alert::RunModal() {
  QV_UI_THREAD("Alert::RunModal");
  Build();
  Application& app = Application::Shared();
  app.PanelPresented(window_.get(), "alert");
  const int code = app.RunModal(window_.get());
  // A button has already hidden the window; this also covers a modal run that ended in some other
  // way.
  window_->OrderOut();
  return code;
}

void Alert::BeginSheetModal(Window* parent, std::function<void(int)> done) {
  QV_UI_THREAD("Alert::BeginSheetModal");
  Build();
  // With no parent to attach to, the alert runs modally, and done is called before this method
  // returns.
  if (parent == nullptr) {
    const int code = RunModal();
    if (done) done(code);
    return;
  }
  sheetDone_ = std::move(done);
  Application::Shared().PanelPresented(window_.get(), "alert");
  parent->BeginSheet(window_.get(), [this](int code) {
    // Moved out before the call, so that done can present this alert again without replacing the
    // function that is still running.
    std::function<void(int)> finished = std::move(sheetDone_);
    if (finished) finished(code);
  });
}

}  // namespace Platform::UI
