// A window: a content view drawn into a picture of the window's size, shown on the screen by the
// back end (a real window on a display, nothing at all when headless). Any window can be drawn
// and written to a PNG file at any moment.
//
// Frames are in screen coordinates, origin at the screen's lower-left corner. A titled window's
// frame is its content rectangle plus a title bar of kTitleBarHeight above it; an untitled one's
// frame is its content rectangle.
//
// Panels are windows that ask the user something (dialogs, alerts, sheets): the scripted
// responder, when one is installed, answers each panel as it appears.
//
// Windows are owned by the code that makes them; destroying one takes it off the screen. Never
// destroy a window from inside one of its own event handlers; order it out instead.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Platform/UI/Color.h"
#include "Platform/UI/Event.h"
#include "Platform/UI/Geometry.h"
#include "Platform/UI/Image.h"
#include "Platform/UI/View.h"
#include "Platform/UI/WindowDelegate.h"

namespace Platform::UI {

enum WindowStyle : uint32_t {
  kWindowBorderless = 0,
  kWindowTitled = 0x10,
  kWindowClosable = 0x20,
  kWindowMiniaturizable = 0x40,
  kWindowResizable = 0x80,
};
inline constexpr uint32_t kWindowStandardStyle = kWindowTitled | kWindowClosable | kWindowMiniaturizable;

enum class WindowKind : uint8_t { Standard, Panel };

class Window {
 public:
  static constexpr double kTitleBarHeight = 22;

  Window(const Rect& contentRect, uint32_t style = kWindowStandardStyle, WindowKind kind = WindowKind::Standard);
  virtual ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  uint32_t Style() const { return style_; }
  WindowKind Kind() const { return kind_; }
  bool IsPanel() const { return kind_ == WindowKind::Panel; }
  // A small number, unique in the process, for logs and file names.
  int Number() const { return number_; }

  const std::string& Title() const { return title_; }
  void SetTitle(std::string title);
  void SetDelegate(WindowDelegate* delegate) { delegate_ = delegate; }
  WindowDelegate* Delegate() const { return delegate_; }

  // The content view fills the content rectangle and follows its size.
  View* ContentView() const { return content_.get(); }
  View* SetContentView(std::unique_ptr<View> view);

  // Geometry.
  Rect Frame() const;
  void SetFrame(const Rect& frame);
  void SetFrameOrigin(Point origin);
  void SetFrameTopLeftPoint(Point topLeft);
  Rect ContentRect() const { return contentRect_; }
  Size ContentSize() const { return contentRect_.size; }
  void SetContentSize(Size size);  // the top edge stays where it is
  Rect ContentRectForFrameRect(const Rect& frame) const;
  Rect FrameRectForContentRect(const Rect& content) const;
  Size MinSize() const { return minSize_; }
  void SetMinSize(Size size) { minSize_ = size; }
  // Centred on the screen, a little above the middle.
  void Center();

  // Showing. A window is placed wholly on the screen when it appears and when it is moved while
  // shown. OrderFront shows the window above the others; MakeKeyAndOrderFront also makes it the
  // key window (the one that gets the keys). A miniaturized window is not visible.
  void OrderFront();
  void OrderOut();
  void MakeKeyAndOrderFront();
  void MakeKeyWindow();
  bool IsVisible() const { return visible_ && !miniaturized_; }
  bool IsKeyWindow() const;
  virtual bool CanBecomeKeyWindow() const { return (style_ & kWindowTitled) != 0 || kind_ == WindowKind::Panel; }
  void Miniaturize();
  void Deminiaturize();
  bool IsMiniaturized() const { return miniaturized_; }
  // As the close box: asks the delegate, then closes. Close does not ask.
  void PerformClose();
  void Close();

  // The first responder gets the keys; false when the view refuses.
  bool MakeFirstResponder(View* view);
  View* FirstResponder() const { return firstResponder_; }

  // Sheets: a panel attached to the top of this window. While it is attached, the window takes no
  // input; EndSheet takes it off and calls didEnd with the code.
  void BeginSheet(Window* sheet, std::function<void(int returnCode)> didEnd = nullptr);
  void EndSheet(Window* sheet, int returnCode = 0);
  Window* AttachedSheet() const { return attachedSheet_; }
  Window* SheetParent() const { return sheetParent_; }

  // Drawing.
  Color BackgroundColor() const { return background_; }
  void SetBackgroundColor(const Color& color);
  bool NeedsDisplay() const;
  void DisplayIfNeeded();
  void Display();  // everything, now
  // The window as it looks now (its attached sheet drawn over it), drawn first where needed.
  ImageRef Snapshot();
  bool WritePNG(const std::string& path);

  // Hands the event to the view it is for. Events normally come through Application::PostEvent.
  void SendEvent(const Event& event);
  // Where the mouse was last seen over this window, in its coordinates.
  Point MouseLocation() const { return mouse_; }
  // What a key that no view took comes to: the views' key equivalents (Return, Escape).
  virtual void KeyDownUnhandled(const Event& event);

 protected:
  // After the content size changed.
  virtual void DidResize() {}

 private:
  friend class View;
  friend class Application;
  friend struct WindowAccess;
  struct TrackingRect {
    int tag;
    Rect rect;  // window coordinates
    View* owner;
    bool inside;
  };
  struct CursorRect {
    Rect rect;
    Cursor cursor;
  };
  struct Backing;

  void Invalidate(const Rect& windowRect);
  void DrawView(View& view, Canvas& canvas, const Rect& dirtyInWindow);
  void ViewLeaving(View* view);
  void UpdateTracking(Point location, bool queueEvents);
  void UpdateCursor(Point location);
  void SetShown(bool shown);
  // Moves the frame (with what the window system adds above it) wholly onto the screen, its top
  // edge first when it is taller than the screen.
  void KeepOnScreen();
  void ContentSizeChanged(Size oldSize);

  const uint32_t style_;
  const WindowKind kind_;
  const int number_;
  std::string title_;
  WindowDelegate* delegate_ = nullptr;
  std::unique_ptr<View> content_;
  Rect contentRect_;
  Size minSize_;
  Color background_ = Color::Gray(0.93);
  bool visible_ = false;
  bool miniaturized_ = false;
  View* firstResponder_ = nullptr;
  View* mouseDownView_ = nullptr;
  Point mouse_{-1, -1};
  std::vector<TrackingRect> tracking_;
  int nextTrackingTag_ = 1;
  std::vector<CursorRect> cursorRects_;
  bool cursorRectsValid_ = false;
  Window* attachedSheet_ = nullptr;
  Window* sheetParent_ = nullptr;
  std::function<void(int)> sheetDidEnd_;
  std::unique_ptr<Backing> backing_;
};

}  // namespace Platform::UI
