// The application's about panel: its icon, name, version and copyright in a small panel that is
// shown without a modal session and closed with its close box. Made at the first request and
// brought to the front (with the newest options) at every later one.
#pragma once

#include <string>

#include "Platform/UI/Image.h"

namespace Platform::UI {

class Window;

struct AboutPanelOptions {
  std::string applicationName;     // empty: the program's name
  std::string applicationVersion;  // shown as "Version <applicationVersion>", with " (<version>)" when given
  std::string version;
  std::string copyright;
  ImageRef icon;                   // null: the application's icon, if one was set
};

class AboutPanel {
 public:
  static void OrderFront(const AboutPanelOptions& options);
  // The panel once it was made, else null.
  static Window* Panel();
};

}  // namespace Platform::UI
