/*
 * Owns the installer's windows and gives the sheets the services they share: showing, hiding, and
 * ending a modal session. Each sheet holds a reference to this object and calls back through it,
 * so the count of open sheets is kept in one place. BeginSheet and EndSheet work as a pair around
 * one showing. Construction must happen on the interface thread.
 */
#include "InstallerInterface/InstallerInterface.h"

#include <climits>
#include <memory>

#include "InstallerInterface/AgreementSheet.h"
#include "Views/CustomWindow.h"
#include "InstallerInterface/ErrorSheet.h"
#include "InstallerInterface/InstallPathSheet.h"
#include "Views/InstallerView.h"
#include "InstallerInterface/MediaRequestDialog.h"
#include "InstallerInterface/ProgressSheet.h"
#include "InstallerInterface/WebSheet.h"
#include "Sheets/WebViewPolicy.h"
#include "Platform/RunLoop/RunLoop.h"
#include "Platform/UI/Application.h"
#include "Platform/UI/MainThread.h"
#include "Quorvane/Sys/System.h"

using Platform::UI::Rect;

InstallerInterface::InstallerInterface(InterfaceHost& host, Settings settings)
    : host_(host), resourceFolder_(settings.resourceFolder.empty() ? BundleResourceFolder() : settings.resourceFolder) {
  Platform::UI::AssertInterfaceThread("InstallerInterface::InstallerInterface");
  // The main window: every sheet's nominal parent, never shown itself.
  window_ = std::make_unique<CustomWindow>(Rect(0, 0, 500, 180), Platform::UI::kWindowBorderless);
  // The window takes over the view, so view_ is a borrowed pointer, good only while the window
  // keeps that view.
  view_ = static_cast<InstallerView*>(window_->SetContentView(std::make_unique<InstallerView>(Rect(0, 0, 500, 180))));
  webPolicy_ = std::make_unique<WebViewPolicy>();
  errors_ = std::make_unique<ErrorSheet>(*this);
  paths_ = std::make_unique<InstallPathSheet>(*this);
  agreement_ = std::make_unique<AgreementSheet>(*this);
  web_ = std::make_unique<WebSheet>(*this);
  progress_ = std::make_unique<ProgressSheet>(*this);
  media_ = std::make_unique<MediaRequestDialog>(*this);
  web_->Page().SetDelegate(webPolicy_.get());
}

InstallerInterface::~InstallerInterface() = default;

void InstallerInterface::BeginSheet(Platform::UI::Window& sheet) {
  if (!sheet.IsVisible()) ++openSheets_;  // shown again while up: still one
  sheet.Center();
  sheet.MakeKeyAndOrderFront();
}

// A sheet that is already hidden returns early, so closing twice cannot lower the count twice for
// one showing.
void InstallerInterface::EndSheet(Platform::UI::Window& sheet) {
  if (!sheet.IsVisible()) return;
  sheet.OrderOut();
  --openSheets_;
}

// Stops the session at once when the window is the topmost modal one. Otherwise running says
// whether its session is still there, and a repeating timer tries again until the window comes to
// the top or running turns false.
void InstallerInterface::EndModalSession(Platform::UI::Window& window, int code, std::function<bool()> running) {
  Platform::UI::Application& app = Platform::UI::Application::Shared();
  if (app.ModalWindow() == &window) {
    app.StopModal(code);
    return;
  }
  if (!running || !running()) return;
  // A session above it (another thread's dialog) ends first; then this one.
  auto timer = std::make_shared<Platform::RunLoop::TimerId>(0);
  Platform::UI::Window* target = &window;
  *timer = Platform::RunLoop::Main().AddTimer(
      20,
      [timer, target, code, running] {
        Platform::UI::Application& application = Platform::UI::Application::Shared();
        if (application.ModalWindow() == target) {
          application.StopModal(code);
        } else if (running()) {
          return;
        }
        // The id lives in shared storage because the function is built before AddTimer returns the
        // id it must cancel.
        Platform::RunLoop::Main().CancelTimer(*timer);
      },
      20, Platform::RunLoopModes::Common());
}

void InstallerInterface::ShowMainWindow(bool show) {
  Platform::UI::Window* window = progress_->Window();
  if (window == nullptr) return;
  if (show) {
    window->MakeKeyAndOrderFront();
  } else {
    window->OrderOut();
  }
}

std::string InstallerInterface::BundleResourceFolder() {
  char bundle[PATH_MAX + 1];
  if (!Quorvane::System::GetBundlePath(bundle, sizeof bundle)) return ".";
  const std::string path = bundle;
  // "/Applications/Setup.app" gives "/Applications/Setup.app/Contents/Resources"; a plain folder,
  // or a path that is just ".app", comes back unchanged.
  const bool isBundle = path.size() > 4 && path.compare(path.size() - 4, 4, ".app") == 0;
  return isBundle ? path + "/Contents/Resources" : path;
}
