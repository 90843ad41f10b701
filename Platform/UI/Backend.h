// Where windows are shown and input comes from. Chosen once, at Application::Initialize: the
// headless back end shows nothing (a window is only its picture), the display back end shows each
// window as a real window of the window system and turns its input into events. Both draw with
// the same code: the window draws itself into its picture, and the back end only copies the
// changed part to the screen.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/RunLoop/RunLoopSource.h"
#include "Platform/UI/Geometry.h"
#include "NativeWebPage.h"
#include "Platform/UI/View.h"

namespace Platform::UI {

class FilePanel;
class Image;
class NativeWebPage;
class WebPageClient;
class WebView;
class Window;

class Backend {
 public:
  virtual ~Backend() = default;

  virtual Rect ScreenFrame() const = 0;
  // The window system's own event connection, polled by the run loop in every mode; null when
  // headless.
  virtual RunLoopSource* EventSource() { return nullptr; }

  virtual void WindowCreated(Window&) {}
  virtual void WindowDestroyed(Window&) {}
  virtual void WindowShown(Window&, bool /*makeKey*/) {}
  virtual void WindowHidden(Window&) {}
  virtual void WindowFrameChanged(Window&) {}
  virtual void WindowTitleChanged(Window&) {}
  virtual void WindowMiniaturized(Window&, bool /*miniaturized*/) {}
  virtual void WindowSheetChanged(Window& /*sheet*/, Window* /*parent*/) {}
  // The window drew this part (window coordinates) of its picture.
  virtual void WindowDisplayed(Window&, const Rect& /*windowRect*/) {}
  virtual void SetCursor(Window&, Cursor) {}

  virtual void Beep() {}
  // Marks the application's windows as wanting the user; focusing one of them clears the mark.
  virtual void RequestAttention() {}
  virtual void SetApplicationIcon(const Image*) {}
  virtual bool OpensURLs() const { return false; }
  // The window system's own file chooser: nothing when there is none.
  virtual std::optional<int> RunFileChooser(FilePanel&, const std::string& /*startFile*/,
                                            std::vector<std::string>* /*chosen*/) {
    return std::nullopt;
  }
  // The HTML engine's page over the view's place in its window: null when there is none.
  virtual std::unique_ptr<NativeWebPage> MakeWebPage(WebView&, WebPageClient&) { return nullptr; }
  // The main menu, drawn in each window, changed.
  virtual void MainMenuChanged() {}
  // What the window system adds above a window's frame (its menu bar).
  virtual double MenuBarHeight(const Window&) const { return 0; }
};

std::unique_ptr<Backend> MakeHeadlessBackend();
// Null, with a message, when no display can be opened.
std::unique_ptr<Backend> MakeDisplayBackend(std::string* error);

}  // namespace Platform::UI
