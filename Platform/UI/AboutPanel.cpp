/*
 * Shows the application's single about panel. OrderFront creates the window on its first call and
 * reuses it afterwards, but rebuilds the contents each time from the options it is given, then
 * brings the panel to the front.
 */
#include "Platform/UI/AboutPanel.h"

#include <cerrno>
#include <memory>

#include "InterfaceThread.h"
#include "Platform/UI/Application.h"
#include "Platform/UI/ImageView.h"
#include "Platform/UI/TextField.h"
#include "Platform/UI/Window.h"

namespace Platform::UI {

namespace {

std::unique_ptr<Window>& ThePanel() {
  static auto* panel = new std::unique_ptr<Window>();  // lives as the application does
  return *panel;
}

}  // namespace

void AboutPanel::OrderFront(const AboutPanelOptions& options) {
  QV_UI_THREAD("AboutPanel::OrderFront");
  constexpr double kWidth = 300, kHeight = 220;
  std::unique_ptr<Window>& panel = ThePanel();
  if (!panel) {
    panel = std::make_unique<Window>(Rect(0, 0, kWidth, kHeight), kWindowTitled | kWindowClosable, WindowKind::Panel);
    panel->Center();
  }
  // The contents follow the newest options.
  View* content = panel->SetContentView(std::make_unique<View>());
  ImageRef icon = options.icon ? options.icon : Application::Shared().ApplicationIcon();
  if (icon) {
    // Centred at x 118 (150 - 32) and spanning y 136 to 200, which keeps it clear of the name line
    // at y 100 to 120.
    auto* view = content->Add(std::make_unique<ImageView>(Rect(kWidth / 2 - 32, kHeight - 84, 64, 64), icon));
    view->SetScaling(ImageScaling::ProportionallyUpOrDown);
  }
  const std::string name = options.applicationName.empty() ? program_invocation_short_name : options.applicationName;
  std::string version;
  // "1.2" with version "345" gives "Version 1.2 (345)"; without an application version,
  // options.version is not shown either.
  if (!options.applicationVersion.empty()) {
    version = "Version " + options.applicationVersion;
    if (!options.version.empty()) version += " (" + options.version + ")";
  }
  const auto line = [&](const std::string& text, double y, const Font& font) {
    // An empty text gets no field, and the other lines keep their fixed places.
    if (text.empty()) return;
    auto* field = content->Add(std::make_unique<TextField>(Rect(10, y, kWidth - 20, 20), text));
    field->SetFont(font);
    field->SetAlignment(TextAlignment::Center);
  };
  line(name, 100, Font::BoldSystem(14));
  line(version, 76, Font::System(Font::SmallSystemFontSize()));
  line(options.copyright, 20, Font::System(10));
  panel->SetTitle(name);
  panel->MakeKeyAndOrderFront();
}

// Null until OrderFront has made the panel.
Window* AboutPanel::Panel() { return ThePanel().get(); }

}  // namespace Platform::UI
