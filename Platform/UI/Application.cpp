/*
 * Holds the one application object and moves input events from a queue to windows. Initialize has
 * to succeed first: it binds the main run loop to the calling thread, makes the back end, then
 * adds the event queue to the loop as a source and a redraw of dirty windows as an observer. Run
 * and RunModal spin that same loop in different modes, and DispatchQueued passes waiting events to
 * SendEvent, which finds the window for each. The window list, the stack of modal sessions and the
 * key window are shared by these paths, so a window that goes away must pass through RemoveWindow.
 */
#include "Platform/UI/Application.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Backend.h"
#include "InterfaceThread.h"
#include "Platform/UI/Menu.h"
#include "Platform/UI/ScriptedResponder.h"
#include "Platform/UI/Window.h"

namespace Platform::UI {

namespace {

// Null until Initialize succeeds, then set for the rest of the process; nothing here resets it.
Application* instance = nullptr;

bool IsKeyEvent(EventType type) { return type == EventType::KeyDown || type == EventType::KeyUp; }

bool IsMouseEvent(EventType type) {
  return type == EventType::MouseDown || type == EventType::MouseUp || type == EventType::MouseDragged ||
         type == EventType::MouseMoved;
}

}  // namespace

// The event queue as a run-loop source: it has work whenever an event waits.
class Application::EventSource : public RunLoopSource {
 public:
  explicit EventSource(Application& app) : app_(app) {}
  void Prepare(std::vector<pollfd>&, int& timeoutMs) override {
    // A waiting event must not sit through a poll, so the loop is told not to sleep at all.
    if (!app_.queue_.empty()) timeoutMs = 0;
  }
  bool Dispatch(const pollfd*, size_t) override {
    // Only what was queued before: events that handlers post wait for the next pass.
    const size_t count = app_.queue_.size();
    if (count == 0) return false;
    app_.DispatchQueued(count);
    return true;
  }

 private:
  Application& app_;
};

// The first recognised flag wins over later ones and over the environment: "--headless" gives
// Headless even with DISPLAY set, and "--window" gives Display even without it. The scan starts at
// 1 because argv[0] is the program's name.
BackendKind ChooseBackend(int argc, const char* const* argv) {
  for (int i = 1; i < argc && argv != nullptr; ++i) {
    if (argv[i] == nullptr) continue;
    if (std::strcmp(argv[i], "--window") == 0) return BackendKind::Display;
    if (std::strcmp(argv[i], "--headless") == 0) return BackendKind::Headless;
  }
  const char* display = std::getenv("DISPLAY");
  return display != nullptr && *display != '\0' ? BackendKind::Display : BackendKind::Headless;
}

// May be called again: a second call changes nothing and succeeds only if it asks for the same
// kind. A null error pointer just means no message. The instance is created after the steps that
// can fail, so a failed call leaves it null and IsInitialized stays false.
bool Application::Initialize(BackendKind kind, std::string* error) {
  if (instance != nullptr) {
    if (instance->kind_ != kind && error != nullptr) *error = "the application already runs with another back end";
    return instance->kind_ == kind;
  }
  if (!RunLoop::Main().BindToCurrentThread()) {
    if (error != nullptr) *error = "the main run loop belongs to another thread";
    return false;
  }
  std::unique_ptr<Backend> backend = kind == BackendKind::Display ? MakeDisplayBackend(error) : MakeHeadlessBackend();
  if (!backend) return false;
  SetInterfaceThread();
  instance = new Application(kind);  // lives for the process: windows and timers may outlive any scope
  instance->backend_ = std::move(backend);
  RunLoop& loop = RunLoop::Main();
  // The window system's connection first: its events are in the queue before the queue is served.
  if (RunLoopSource* source = instance->backend_->EventSource()) loop.AddSource(source, RunLoopModes::Common());
  instance->source_ = std::make_unique<EventSource>(*instance);
  // Only these two modes serve the queue. A loop that runs in another mode leaves the events where
  // they are, for NextEvent to pick out.
  loop.AddSource(instance->source_.get(), RunLoopMode::Default | RunLoopMode::ModalPanel);
  instance->displayObserver_ = loop.AddObserver([] { instance->DisplayDirtyWindows(); }, RunLoopModes::Common());
  return true;
}

bool Application::IsInitialized() { return instance != nullptr; }

Application& Application::Shared() {
  if (instance == nullptr) {
    // A programming error, stopped at once: nothing of the interface exists yet.
    std::fprintf(stderr, "Application::Shared called before Application::Initialize\n");
    std::abort();
  }
  return *instance;
}

Application::Application(BackendKind kind) : kind_(kind) {}
// Defined here because EventSource is a complete type only in this file, and the unique_ptr that
// holds it needs that to delete it.
Application::~Application() = default;

// Returns at once when already running or after termination; terminated_ is never cleared, so an
// application that has ended cannot be run again. The delegate hears of the launch before the loop
// starts, and if it terminates right there, the loop's end condition already holds.
void Application::Run() {
  QV_UI_THREAD("Application::Run");
  if (running_ || terminated_) return;
  running_ = true;
  Activate();
  if (delegate_ != nullptr) delegate_->ApplicationDidFinishLaunching();
  RunLoop::Main().RunUntil([this] { return terminated_; }, RunLoop::kNoLimit, RunLoopMode::Default);
  running_ = false;
}

// Asks the delegate, and without one ends at once. Later leaves the request pending: further calls
// are ignored until ReplyToApplicationShouldTerminate settles it, and a refusal there makes a new
// request possible.
void Application::Terminate() {
  QV_UI_THREAD("Application::Terminate");
  if (terminated_ || terminatePending_) return;
  const TerminateReply reply = delegate_ != nullptr ? delegate_->ApplicationShouldTerminate() : TerminateReply::Now;
  if (reply == TerminateReply::Cancel) return;
  if (reply == TerminateReply::Later) {
    terminatePending_ = true;
    return;
  }
  FinishTerminate();
}

void Application::ReplyToApplicationShouldTerminate(bool terminate) {
  QV_UI_THREAD("Application::ReplyToApplicationShouldTerminate");
  if (!terminatePending_) return;
  // Cleared before acting, so a second reply to the same request does nothing.
  terminatePending_ = false;
  if (terminate) FinishTerminate();
}

void Application::FinishTerminate() {
  terminated_ = true;
  // Run may have modal loops nested inside it, and each waits only for its own session. Marking
  // them all done lets every RunModal return, innermost first, with the abort code. The sessions
  // stay in the list, since each RunModal removes its own.
  for (ModalSession* session : modals_) {
    session->done = true;
    session->code = kModalResponseAbort;
  }
  if (delegate_ != nullptr) delegate_->ApplicationWillTerminate();
  RunLoop::Main().Post([] {});  // wakes the loop, which then sees the flag
}

// Blocks in a nested loop until the session is done, through StopModal, termination or the removal
// of the window. Calls may nest; the last session in modals_ is the one that decides which windows
// take input.
int Application::RunModal(Window* window) {
  QV_UI_THREAD("Application::RunModal");
  if (window == nullptr || terminated_) return kModalResponseAbort;
  // The session lives on this stack frame while modals_ holds a bare pointer to it, so it must be
  // erased from the list before the function returns.
  ModalSession session{window};
  modals_.push_back(&session);
  PanelPresented(window, "modal");  // before showing it: a panel run modally is seen as modal
  window->MakeKeyAndOrderFront();
  RunLoop::Main().RunUntil([&session] { return session.done; }, RunLoop::kNoLimit, RunLoopMode::ModalPanel);
  std::erase(modals_, &session);
  // The panel below, if one was answered before, may want the next answer once the caller has
  // put this one away.
  if (responder_ != nullptr) {
    RunLoop::Main().Post([this] {
      // Checked again because the responder may have been taken away between the post and the run
      // of this task.
      if (responder_ != nullptr) responder_->Resurfaced(nullptr);
    });
  }
  return session.code;
}

void Application::StopModal() { StopModal(kModalResponseStop); }

// Ends the innermost session only, and does nothing without one. It merely sets the flag: the
// caller's code after this call still runs, and RunModal returns once its loop next checks the
// condition.
void Application::StopModal(int code) {
  QV_UI_THREAD("Application::StopModal");
  if (modals_.empty()) return;
  modals_.back()->done = true;
  modals_.back()->code = code;
}

void Application::AbortModal() { StopModal(kModalResponseAbort); }

Window* Application::ModalWindow() const { return modals_.empty() ? nullptr : modals_.back()->window; }

// A window with a sheet is blocked even when it is the modal one; the sheet takes the input
// instead. With modal window M and sheet S on it, M is blocked, while S is not, as the walk from S
// to its parent reaches M. An unrelated window runs out of parents and is blocked.
bool Application::IsWindowBlocked(const Window* window) const {
  if (window->AttachedSheet() != nullptr) return true;
  if (modals_.empty()) return false;
  const Window* top = modals_.back()->window;
  // The modal window itself, and sheets hung on it, take input.
  for (const Window* w = window; w != nullptr; w = w->SheetParent()) {
    if (w == top) return false;
  }
  return true;
}

void Application::PostEvent(const Event& event, bool atStart) {
  QV_UI_THREAD("Application::PostEvent");
  if (atStart) {
    queue_.push_front(event);
  } else {
    queue_.push_back(event);
  }
}

// Runs the loop until an event of a wanted type waits, the time is up or the application
// terminates, then takes out the first match. Events that do not match keep their places in the
// queue. An empty result means timeout or termination.
std::optional<Event> Application::NextEvent(uint32_t mask, double timeoutSeconds, RunLoopMode mode) {
  QV_UI_THREAD("Application::NextEvent");
  const auto matching = [&] {
    return std::find_if(queue_.begin(), queue_.end(), [&](const Event& e) { return (EventMask(e.type) & mask) != 0; });
  };
  // Negative means no limit. Seconds become milliseconds, 0.5 giving 500, and the cap of 4.0e9
  // keeps the value within a uint32_t, whose largest value is about 4.29e9.
  const uint32_t limit = timeoutSeconds < 0 ? RunLoop::kNoLimit
                                            : static_cast<uint32_t>(std::min(timeoutSeconds * 1000, 4.0e9));
  RunLoop::Main().RunUntil([&] { return terminated_ || matching() != queue_.end(); }, limit, mode);
  // Searched anew, since whatever ran in the loop may have changed the queue.
  auto it = matching();
  if (terminated_ || it == queue_.end()) return std::nullopt;
  Event event = *it;
  queue_.erase(it);
  // The window keeps its tracking rectangles right; their crossings wait in the queue until the
  // caller's loop is done.
  if (IsMouseEvent(event.type) && event.window != nullptr &&
      std::find(windows_.begin(), windows_.end(), event.window) != windows_.end()) {
    event.window->mouse_ = event.location;
    event.window->UpdateTracking(event.location, true);
  }
  return event;
}

void Application::SendEvent(const Event& event) {
  QV_UI_THREAD("Application::SendEvent");
  Window* window = event.window;
  // A key event without a window belongs to whichever window is key now, at delivery and not when
  // it was posted.
  if (window == nullptr && IsKeyEvent(event.type)) window = keyWindow_;
  // The pointer is only compared with the list before use, so an event for a window that is no
  // longer registered is dropped without touching it.
  if (window == nullptr || std::find(windows_.begin(), windows_.end(), window) == windows_.end()) return;
  Event routed = event;
  routed.window = window;
  window->SendEvent(routed);
}

void Application::DispatchQueued(size_t limit) {
  for (size_t i = 0; i < limit && !queue_.empty(); ++i) {
    // An event may end the modal session this loop runs for: the events after it belong to the
    // loop outside, which must see them with that session gone.
    if (terminated_ || (!modals_.empty() && modals_.back()->done)) return;
    // Copied and removed before it is sent: the handler may post events, close windows or run a
    // nested loop, all of which change the queue.
    Event event = queue_.front();
    queue_.pop_front();
    SendEvent(event);
  }
}

// Idle means no queued event, no pending task and no visible window that still needs drawing. A
// hidden dirty window does not count, because DisplayDirtyWindows skips it and the wait would
// never end by itself.
bool Application::RunUntilIdle(uint32_t limitMs) {
  QV_UI_THREAD("Application::RunUntilIdle");
  RunLoop& loop = RunLoop::Main();
  const auto idle = [&] {
    if (!queue_.empty() || loop.PendingTaskCount() != 0) return false;
    for (Window* w : windows_) {
      if (w->IsVisible() && w->NeedsDisplay()) return false;
    }
    return true;
  };
  // Called from within a running loop, it keeps that loop's mode, so the same sources go on being
  // served.
  return loop.RunUntil(idle, limitMs, loop.RunDepth() == 0 ? RunLoopMode::Default : loop.CurrentMode());
}

void Application::DisplayDirtyWindows() {
  // Walks a copy, so a change to windows_ during a redraw does not upset the iteration.
  for (Window* w : std::vector<Window*>(windows_)) {
    if (w->IsVisible() && w->NeedsDisplay()) w->DisplayIfNeeded();
  }
}

std::vector<Window*> Application::Windows() const { return windows_; }

// Takes the first hit, which is the frontmost one because BringToFront moves windows to the start
// of the list.
Window* Application::WindowAt(Point screenPoint) const {
  for (Window* w : windows_) {
    if (w->IsVisible() && w->ContentRect().Contains(screenPoint)) return w;
  }
  return nullptr;
}

Rect Application::ScreenFrame() const { return backend_->ScreenFrame(); }

// A new window starts at the back of the list until BringToFront moves it.
void Application::AddWindow(Window* window) { windows_.push_back(window); }

// Drops the pointers to the window that are held here: list entry, hidden list, queued events and
// key window. A modal session on it is ended with the abort code, or its RunModal would wait for
// an answer nobody can give. The key window is cleared without a delegate call.
void Application::RemoveWindow(Window* window) {
  std::erase(windows_, window);
  std::erase(hiddenByHide_, window);
  std::erase_if(queue_, [&](const Event& e) { return e.window == window; });
  for (ModalSession* session : modals_) {
    if (session->window == window) {
      session->done = true;
      session->code = kModalResponseAbort;
    }
  }
  if (keyWindow_ == window) keyWindow_ = nullptr;
}

void Application::BringToFront(Window* window) {
  auto it = std::find(windows_.begin(), windows_.end(), window);
  if (it == windows_.end()) return;
  windows_.erase(it);
  windows_.insert(windows_.begin(), window);
}

void Application::SetKeyWindow(Window* window) {
  if (keyWindow_ == window) return;
  Window* old = keyWindow_;
  // Changed before the delegates are told, so a callback that asks for the key window sees the new
  // one. The old window resigns before the new one becomes key.
  keyWindow_ = window;
  if (old != nullptr && old->Delegate() != nullptr) old->Delegate()->WindowDidResignKey(*old);
  if (window != nullptr && window->Delegate() != nullptr) window->Delegate()->WindowDidBecomeKey(*window);
}

// Passes key status to the frontmost visible window that can take it, or to none. Hiding a window
// that is not key changes nothing.
void Application::WindowHidden(Window* window) {
  if (keyWindow_ != window) return;
  Window* next = nullptr;
  for (Window* w : windows_) {
    if (w != window && w->IsVisible() && w->CanBecomeKeyWindow()) {
      next = w;
      break;
    }
  }
  SetKeyWindow(next);
}

void Application::Activate() {
  QV_UI_THREAD("Application::Activate");
  if (active_) return;
  active_ = true;
  if (delegate_ != nullptr) delegate_->ApplicationDidBecomeActive();
}

void Application::Deactivate() {
  QV_UI_THREAD("Application::Deactivate");
  if (!active_) return;
  active_ = false;
  if (delegate_ != nullptr) delegate_->ApplicationDidResignActive();
}

void Application::Hide() {
  QV_UI_THREAD("Application::Hide");
  if (hidden_) return;
  hidden_ = true;
  for (Window* w : std::vector<Window*>(windows_)) {
    if (w->IsVisible()) {
      // Only windows that were visible are remembered, so Unhide does not bring up ones that were
      // already out.
      hiddenByHide_.push_back(w);
      w->OrderOut();
    }
  }
  if (delegate_ != nullptr) delegate_->ApplicationDidHide();
}

void Application::Unhide() {
  QV_UI_THREAD("Application::Unhide");
  if (!hidden_) return;
  hidden_ = false;
  for (Window* w : std::vector<Window*>(hiddenByHide_)) w->OrderFront();
  hiddenByHide_.clear();
  if (delegate_ != nullptr) delegate_->ApplicationDidUnhide();
}

void Application::Reopen() {
  QV_UI_THREAD("Application::Reopen");
  bool visible = false;
  for (Window* w : windows_) visible = visible || w->IsVisible();
  if (delegate_ != nullptr) delegate_->ApplicationShouldHandleReopen(visible);
}

bool Application::OpenFile(const std::string& path) {
  QV_UI_THREAD("Application::OpenFile");
  return delegate_ != nullptr && delegate_->ApplicationOpenFile(path);
}

void Application::Beep() {
  ++beeps_;
  backend_->Beep();
}

void Application::RequestAttention() {
  QV_UI_THREAD("Application::RequestAttention");
  ++attentionRequests_;
  backend_->RequestAttention();
}

void Application::SetApplicationIcon(ImageRef icon) {
  QV_UI_THREAD("Application::SetApplicationIcon");
  // Stored before the back end is told: it receives a plain pointer, and icon_ is what keeps the
  // image alive.
  icon_ = std::move(icon);
  backend_->SetApplicationIcon(icon_.get());
}

void Application::SetMainMenu(std::unique_ptr<Menu> menu) {
  QV_UI_THREAD("Application::SetMainMenu");
  menu_ = std::move(menu);
  backend_->MainMenuChanged();
}

// The item's own flag comes first; the delegate can only refuse an enabled item, not enable a
// disabled one.
bool Application::ValidateMenuItem(const MenuItem& item) const {
  return item.IsEnabled() && (delegate_ == nullptr || delegate_->ValidateMenuItem(item));
}

// True means an item matched and was performed, so the key is used up; false leaves it to the
// caller.
bool Application::DispatchKeyToMenu(const Event& event) {
  if (!menu_ || event.characters.empty()) return false;
  MenuItem* item = menu_->ItemWithKeyEquivalent(event.characters);
  if (item == nullptr) return false;
  item->Perform();
  return true;
}

void Application::PanelPresented(Window* window, const char* kind) {
  if (responder_ != nullptr) responder_->Presented(window, kind);
}

}  // namespace Platform::UI
