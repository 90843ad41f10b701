/*
 * Draws a button that shows the selected item and lets the user pick another, from a list in a
 * borderless window or with the arrow keys. selected_ is -1 while there are no items and otherwise
 * an index into items_. MouseDown runs its own event loop and does not return until the list is
 * closed. Selecting by index sends no action; the mouse and key handlers send it themselves after
 * selecting.
 */
#include "Platform/UI/PopUpButton.h"

#include <cmath>
#include <memory>

#include "InterfaceThread.h"
#include "Platform/UI/Application.h"
#include "Platform/UI/Window.h"

namespace Platform::UI {

namespace {

constexpr Color kBezel = Color::Gray(0.96);
constexpr Color kLine = Color::Gray(0.55);
constexpr Color kSelection = Color::RGB(0.25, 0.5, 0.9);
const std::string kNone;

// The open list: one row per item, the row under the mouse highlighted.
class ItemList : public View {
 public:
  // The list borrows the button whose MouseDown made it, and is gone before that call ends.
  ItemList(const Rect& frame, const PopUpButton& button) : View(frame), button_(button) {}
  bool IsFlipped() const override { return true; }
  int ItemAt(Point local) const {
    // This check comes first because the cast below rounds towards zero and would turn a point
    // just above the list into row 0.
    if (!Bounds().Contains(local)) return -1;
    const int row = static_cast<int>(local.y / PopUpButton::kItemHeight);
    return row >= 0 && static_cast<size_t>(row) < button_.ItemCount() ? row : -1;
  }
  void SetHighlight(int row) {
    if (row == highlight_) return;
    highlight_ = row;
    SetNeedsDisplay();
  }
  void DrawRect(Canvas& canvas, const Rect&) override {
    canvas.FillRect(Bounds(), Color::White());
    canvas.StrokeRect(Bounds(), kLine);
    TextOptions text;
    text.font = button_.GetFont();
    text.wraps = false;
    for (size_t i = 0; i < button_.ItemCount(); ++i) {
      const Rect row(0, i * PopUpButton::kItemHeight, Bounds().Width(), PopUpButton::kItemHeight);
      const bool lit = static_cast<int>(i) == highlight_;
      if (lit) canvas.FillRect(row.Inset(1, 0), kSelection);
      text.color = lit ? Color::White() : Color::Black();
      canvas.DrawText(AttributedString(button_.ItemTitle(i)), row.Inset(8, 2), text);
    }
  }

 private:
  const PopUpButton& button_;
  int highlight_ = -1;
};

}  // namespace

PopUpButton::PopUpButton(const Rect& frame) : Control(frame) {}

void PopUpButton::AddItem(const std::string& title) {
  QV_UI_THREAD("PopUpButton::AddItem");
  items_.push_back(title);
  // The first item added becomes the selection, without an action.
  if (selected_ < 0) selected_ = 0;
  SetNeedsDisplay();
}

void PopUpButton::RemoveAllItems() {
  items_.clear();
  selected_ = -1;
  SetNeedsDisplay();
}

const std::string& PopUpButton::ItemTitle(size_t index) const { return index < items_.size() ? items_[index] : kNone; }

void PopUpButton::SelectItemAtIndex(int index) {
  if (index < 0 || static_cast<size_t>(index) >= items_.size() || index == selected_) return;
  selected_ = index;
  SetNeedsDisplay();
}

std::string PopUpButton::TitleOfSelectedItem() const { return selected_ < 0 ? std::string() : items_[selected_]; }

void PopUpButton::DrawRect(Canvas& canvas, const Rect&) {
  const Rect b = Bounds();
  canvas.FillRect(b.Inset(1, 1), IsHighlighted() ? Color::Gray(0.8) : kBezel);
  canvas.StrokeRect(b, kLine);
  TextOptions text;
  text.font = GetFont();
  text.wraps = false;
  text.color = IsEnabled() ? Color::Black() : Color::Gray(0.6);
  const AttributedString title(TitleOfSelectedItem());
  const double height = title.Empty() ? 0 : title.Measure(0, text.font).height;
  // The 28 is 8 on the left and 20 on the right. The arrows reach from MaxX - 16 to MaxX - 8, so
  // the title's box ends 4 before them.
  canvas.DrawText(title, Rect(b.MinX() + 8, std::floor(b.MidY() - height / 2), b.Width() - 28, height), text);
  // The two small arrows that say "a list opens here".
  const double x = b.MaxX() - 12, y = b.MidY();
  canvas.SetColor(text.color);
  // The same triangle twice, mirrored about the middle: its base 2 away, its tip 6 away.
  for (double dir : {1.0, -1.0}) {
    canvas.MoveTo(Point{x - 4, y + dir * 2});
    canvas.LineTo(Point{x + 4, y + dir * 2});
    canvas.LineTo(Point{x, y + dir * 6});
    canvas.ClosePath();
    canvas.Fill();
  }
}

void PopUpButton::MouseDown(const Event&) {
  Window* window = GetWindow();
  if (!IsEnabled() || items_.empty() || window == nullptr || !Application::IsInitialized()) return;
  Application& app = Application::Shared();
  // The list opens below the button, as wide as it, in a window of its own.
  const Rect inWindow = ConvertRectTo(Bounds(), nullptr);
  const Rect screen = inWindow.Offset(window->ContentRect().MinX(), window->ContentRect().MinY());
  const double height = items_.size() * kItemHeight;
  // Screen y grows upwards, so the window starts its full height under the button's lower edge and
  // its top touches the button.
  auto list = std::make_unique<Window>(Rect(screen.MinX(), screen.MinY() - height, screen.Width(), height),
                                       kWindowBorderless);
  auto* rows = static_cast<ItemList*>(
      list->ContentView()->AddSubview(std::make_unique<ItemList>(Rect(0, 0, screen.Width(), height), *this)));
  rows->SetAutoresizingMask(kAutoresizeWidth | kAutoresizeHeight);
  list->OrderFront();
  SetHighlighted(true);

  // An event's point is relative to its own window. With that window at (100, 200) and the list at
  // (100, 140), the point (10, 5) becomes (10, 65) in the list's window.
  const auto rowAt = [&](const Event& e) {
    if (e.window == nullptr) return -1;
    const Rect from = e.window->ContentRect(), to = list->ContentRect();
    const Point inList{e.location.x + from.MinX() - to.MinX(), e.location.y + from.MinY() - to.MinY()};
    return rows->ItemAt(rows->ConvertPointFrom(inList, nullptr));
  };
  const uint32_t mask = EventMask(EventType::MouseUp) | EventMask(EventType::MouseDragged) |
                        EventMask(EventType::MouseMoved) | EventMask(EventType::MouseDown);
  int chosen = -1;
  bool released = false;
  for (;;) {
    std::optional<Event> e = app.NextEvent(mask, -1, RunLoopMode::EventTracking);
    if (!e) break;
    const int row = rowAt(*e);
    rows->SetHighlight(row);
    // Both habits work: press, drag to a row and release, or click to open and click again to
    // choose.
    if (e->type == EventType::MouseUp) {
      if (row >= 0) {
        chosen = row;
        break;
      }
      // Released on the button itself: the list stays open for a second click.
      if (released || !Bounds().Contains(ConvertPointFrom(e->location, nullptr)) || e->window != window) break;
      released = true;
    } else if (e->type == EventType::MouseDown && row < 0) {
      break;
    }
  }
  // The list goes before the action runs, so the action finds no list open and the button back to
  // normal. rows and rowAt must not be used from here on.
  list.reset();
  SetHighlighted(false);
  // Picking the item that is already selected still sends the action.
  if (chosen >= 0) {
    SelectItemAtIndex(chosen);
    SendAction();
  }
}

void PopUpButton::KeyDown(const Event& event) {
  if (IsEnabled() && (event.characters == kKeyUp || event.characters == kKeyDown)) {
    const int next = selected_ + (event.characters == kKeyUp ? -1 : 1);
    if (next >= 0 && static_cast<size_t>(next) < items_.size()) {
      SelectItemAtIndex(next);
      SendAction();
    }
    // An arrow at either end of the items is used up but does nothing: no wrap, no action, no
    // passing on to Control.
    return;
  }
  Control::KeyDown(event);
}

}  // namespace Platform::UI
