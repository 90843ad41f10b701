// Handing things to the user's desktop: opening a URL in the user's browser or mail program, and
// showing a file selected in the user's file manager. Every request is recorded (tests and hidden
// runs read the record); only with a display is anything handed on: URLs through xdg-open started
// with an argument vector, and only for the schemes http, https, ftp, mailto and file; files
// through the file manager's ShowItems call on the session bus, else by opening their folder.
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

  // Shows the file (or folder) selected in its folder. True when the path is absolute (and, with
  // a display, was handed on); whether it exists is not asked.
  static bool SelectFile(const std::string& path);
  static std::vector<std::string> SelectedFiles();
  static void ClearSelectedFiles();
};

}  // namespace Platform::UI
