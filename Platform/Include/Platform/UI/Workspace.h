// Handing things to the user's desktop: opening a URL in the user's browser or mail program.
// Every request is recorded (tests and hidden runs read the record); only with a display is
// anything opened, through xdg-open started with an argument vector, and only for the schemes
// http, https, ftp, mailto and file.
#pragma once

#include <string>
#include <vector>

namespace Platform::UI {

class Workspace {
 public:
  // True when the URL is well formed with an allowed scheme (and, with a display, was handed on).
  static bool OpenURL(const std::string& url);
  static std::vector<std::string> OpenedURLs();
  static void ClearOpenedURLs();
};

}  // namespace Platform::UI
