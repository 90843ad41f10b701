// The application object: the one per process that owns the event queue, the modal sessions and
// the list of windows, and runs the main run loop (Platform/RunLoop) for the interface.
//
// Start-up: Initialize once on the thread that is to be the interface thread, with the back end
// ChooseBackend picks: a real window on a display through the window system, or headless (each
// window only a picture in memory). Nothing above this layer needs to know which one runs. Then
// Run, which calls the delegate's ApplicationDidFinishLaunching and runs until Terminate.
//
// Modal sessions: RunModal runs the loop in the modal-panel mode until StopModal or AbortModal;
// sessions nest. While one runs, only its window (and what it opens) takes input; posted tasks,
// transfers and timers added for that mode go on.
//
// Threads: everything here belongs to the interface thread (see MainThread.h), except what says
// otherwise. Other threads reach the interface with PerformOnMainThread (Platform/RunLoop),
// which is served in every mode, also while a modal session or a mouse-tracking loop runs.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/RunLoop/RunLoop.h"
#include "Platform/UI/ApplicationDelegate.h"
#include "Platform/UI/Event.h"
#include "Platform/UI/Geometry.h"
#include "Platform/UI/Image.h"

namespace Platform::UI {

class Menu;
class MenuItem;
class ScriptedResponder;
class Window;
class Backend;

enum class BackendKind { Headless, Display };

// "--window" asks for a real window, "--headless" for none; otherwise a window when DISPLAY is set.
BackendKind ChooseBackend(int argc, const char* const* argv);

// Results of RunModal besides the codes StopModal is given.
inline constexpr int kModalResponseStop = -30001;
inline constexpr int kModalResponseAbort = -30002;

class Application {
 public:
  // Makes the application on the calling thread, which becomes the interface thread. False, with
  // a message, when the display cannot be reached. A second call answers whether the first one
  // made the same kind.
  static bool Initialize(BackendKind kind, std::string* error = nullptr);
  static bool IsInitialized();
  // The application; Initialize must have succeeded.
  static Application& Shared();

  BackendKind Kind() const { return kind_; }
  void SetDelegate(ApplicationDelegate* delegate) { delegate_ = delegate; }
  ApplicationDelegate* Delegate() const { return delegate_; }

  // The main loop: ApplicationDidFinishLaunching, then the run loop in the default mode until the
  // application terminates. Returns after ApplicationWillTerminate.
  void Run();
  bool IsRunning() const { return running_; }
  // Asks the delegate, then ends Run (and every modal session). Without Run, only the delegate's
  // ApplicationWillTerminate follows.
  void Terminate();
  void ReplyToApplicationShouldTerminate(bool terminate);
  bool IsTerminating() const { return terminated_; }

  // Modal sessions.
  int RunModal(Window* window);
  void StopModal();
  void StopModal(int code);
  void AbortModal();
  // The window of the innermost modal session, or null.
  Window* ModalWindow() const;
  size_t ModalDepth() const { return modals_.size(); }
  // True when input for the window is refused: a modal session runs for another window, or a
  // sheet is attached to it.
  bool IsWindowBlocked(const Window* window) const;

  // The event queue. PostEvent queues an event (the back end's and the tests' way in); the loop
  // dispatches queued events in the default and modal-panel modes. NextEvent runs the loop in the
  // given mode until an event of the mask is queued and takes it (other events stay queued);
  // nothing after timeoutSeconds (negative: no limit) or when the application terminates.
  void PostEvent(const Event& event, bool atStart = false);
  std::optional<Event> NextEvent(uint32_t mask, double timeoutSeconds, RunLoopMode mode);
  void SendEvent(const Event& event);
  size_t PendingEventCount() const { return queue_.size(); }
  // Runs the loop until no event, posted task or redraw is pending, at most limitMs; true when
  // it got there. What tests call after posting events.
  bool RunUntilIdle(uint32_t limitMs = 10000);

  // Windows, front to back.
  std::vector<Window*> Windows() const;
  Window* KeyWindow() const { return keyWindow_; }
  Window* WindowAt(Point screenPoint) const;
  // The screen's usable rectangle.
  Rect ScreenFrame() const;

  // Activation, hiding, the beep, the icon.
  void Activate();
  void Deactivate();
  bool IsActive() const { return active_; }
  void Hide();
  void Unhide();
  bool IsHidden() const { return hidden_; }
  // Handed on by the back end when the user launches the application again.
  void Reopen();
  bool OpenFile(const std::string& path);
  void Beep();
  int BeepCount() const { return beeps_; }
  // An informational request for the user's attention, as when a long task has finished while
  // another application is in front: the window system marks the windows until one is focused.
  void RequestAttention();
  int AttentionRequestCount() const { return attentionRequests_; }
  void SetApplicationIcon(ImageRef icon);
  ImageRef ApplicationIcon() const { return icon_; }

  // The main menu: its items' key equivalents work in every window.
  void SetMainMenu(std::unique_ptr<Menu> menu);
  Menu* MainMenu() const { return menu_.get(); }
  bool ValidateMenuItem(const MenuItem& item) const;

  // The scripted responder answers panels as they appear; null removes it.
  void SetResponder(ScriptedResponder* responder) { responder_ = responder; }
  ScriptedResponder* Responder() const { return responder_; }
  // Called by windows, panels and sheets when a panel appears (see ScriptedResponder).
  void PanelPresented(Window* window, const char* kind);

 private:
  friend class Window;
  friend struct FilePanelAccess;
  friend class WebView;
  struct ModalSession {
    Window* window;
    bool done = false;
    int code = kModalResponseStop;
  };
  class EventSource;

  explicit Application(BackendKind kind);
  ~Application();
  void AddWindow(Window* window);
  void RemoveWindow(Window* window);
  void BringToFront(Window* window);
  void SetKeyWindow(Window* window);
  void WindowHidden(Window* window);
  void DisplayDirtyWindows();
  void DispatchQueued(size_t limit);
  bool DispatchKeyToMenu(const Event& event);
  void FinishTerminate();
  Backend& GetBackend() const { return *backend_; }

  const BackendKind kind_;
  std::unique_ptr<Backend> backend_;
  std::unique_ptr<EventSource> source_;
  ApplicationDelegate* delegate_ = nullptr;
  ScriptedResponder* responder_ = nullptr;
  std::deque<Event> queue_;
  std::vector<ModalSession*> modals_;  // innermost last
  std::vector<Window*> windows_;       // front first
  std::vector<Window*> hiddenByHide_;
  Window* keyWindow_ = nullptr;
  std::unique_ptr<Menu> menu_;
  ImageRef icon_;
  RunLoop::ObserverId displayObserver_ = 0;
  bool running_ = false;
  bool terminated_ = false;
  bool terminatePending_ = false;
  bool active_ = false;
  bool hidden_ = false;
  int beeps_ = 0;
  int attentionRequests_ = 0;
};

}  // namespace Platform::UI
