// The installer's windows, as its interface file lays them out: the main window, the error,
// install-path, agreement and web sheets, the progress window and the media request dialog. Made
// once on the interface thread after the skin archive is open; the controller keeps it for the
// life of the process.
//
// Every sheet is a free-standing window centred on the screen (BeginSheet): the main window is
// their nominal parent and is never shown. Methods run on the interface thread unless they say
// otherwise; the ones for other threads run their sheet there and make the caller wait.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "InstallerInterface/InterfaceHost.h"
#include "Platform/UI/Window.h"

class AgreementSheet;
class CustomWindow;
class ErrorSheet;
class InstallPathSheet;
class InstallerView;
class MediaRequestDialog;
class ProgressSheet;
class WebSheet;
class WebViewPolicy;

class InstallerInterface {
 public:
  struct Settings {
    // Where the bundle's pictures lie ("Error.png", "Warning.png", "Message.png"); empty: the
    // resource folder of the application's bundle.
    std::string resourceFolder;
  };

  InstallerInterface(InterfaceHost& host, Settings settings);
  ~InstallerInterface();
  InstallerInterface(const InstallerInterface&) = delete;
  InstallerInterface& operator=(const InstallerInterface&) = delete;

  InterfaceHost& Host() const { return host_; }
  const std::string& ResourceFolder() const { return resourceFolder_; }

  CustomWindow& MainWindow() const { return *window_; }
  InstallerView& MainView() const { return *view_; }
  ErrorSheet& Errors() const { return *errors_; }
  InstallPathSheet& Paths() const { return *paths_; }
  AgreementSheet& Agreement() const { return *agreement_; }
  WebSheet& Web() const { return *web_; }
  ProgressSheet& Progress() const { return *progress_; }
  MediaRequestDialog& Media() const { return *media_; }
  // The delegate of the web views that name the controller (the release notes).
  WebViewPolicy& WebPolicy() const { return *webPolicy_; }

  // Shows a sheet: centred on the screen, key and in front. EndSheet orders it out.
  void BeginSheet(Platform::UI::Window& sheet);
  void EndSheet(Platform::UI::Window& sheet);
  int OpenSheetCount() const { return openSheets_; }
  // Ends the modal session of the window with the code: at once when it is the innermost one,
  // else as soon as the sessions above it have ended (running tells whether it still runs).
  void EndModalSession(Platform::UI::Window& window, int code, std::function<bool()> running);

  // The progress window in use shown (key and in front) or ordered out; nothing before the first
  // progress sheet chose it.
  void ShowMainWindow(bool show);

  // The resource folder of the running application's bundle: "<bundle>/Contents/Resources", or
  // the folder of the executable when it is not in a bundle.
  static std::string BundleResourceFolder();

 private:
  InterfaceHost& host_;
  std::string resourceFolder_;
  std::unique_ptr<CustomWindow> window_;
  InstallerView* view_ = nullptr;
  std::unique_ptr<WebViewPolicy> webPolicy_;
  std::unique_ptr<ErrorSheet> errors_;
  std::unique_ptr<InstallPathSheet> paths_;
  std::unique_ptr<AgreementSheet> agreement_;
  std::unique_ptr<WebSheet> web_;
  std::unique_ptr<ProgressSheet> progress_;
  std::unique_ptr<MediaRequestDialog> media_;
  int openSheets_ = 0;
};
