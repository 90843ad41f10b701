/*
 * Shows a long text as a column of paragraphs, split at line feeds and measured one by one, so
 * that adding text or redrawing a part need not lay out everything. A change of text rebuilds all
 * or the tail of the paragraph list, then FitHeight measures what is new and sets the view's
 * height inside its scroll view. Drawing, link lookup and scrolling to a range first call LayOut,
 * then use the paragraph tops it stored. Keys edit the end of the text.
 */
#include "Platform/UI/TextView.h"

#include <algorithm>
#include <cmath>

#include "DrawingLibrary.h"
#include "InterfaceThread.h"
#include "Platform/UI/ScrollView.h"
#include "Platform/UI/Window.h"
#include "Platform/UI/Workspace.h"
#include "TextEngine.h"

namespace Platform::UI {

// A slice of text_ by byte offsets: "ab\n\ncd" gives (0,2), (3,0) and (4,2). The height holds for
// one width and font; whoever changes either must clear measured.
struct TextView::Paragraph {
  size_t start;   // first byte
  size_t length;  // without its line feed
  double height = 0;
  double top = 0;  // from the top of the text, insets excluded
  bool measured = false;
};

namespace {

// Expects the scroll view two levels up, with its clip view in between; in any other place the
// result is null and the view keeps the height it was given.
ScrollView* EnclosingScrollView(View* view) {
  View* clip = view->Superview();
  return clip != nullptr ? dynamic_cast<ScrollView*>(clip->Superview()) : nullptr;
}

}  // namespace

TextView::TextView(const Rect& frame) : View(frame) { SetAutoresizingMask(kAutoresizeWidth); }
TextView::~TextView() = default;

void TextView::SetString(const std::string& text) { SetAttributedString(AttributedString(text)); }

void TextView::SetAttributedString(const AttributedString& text) {
  QV_UI_THREAD("TextView::SetAttributedString");
  text_ = text;
  Reflow();
}

void TextView::Append(const std::string& text) { Append(AttributedString(text)); }

void TextView::Append(const AttributedString& text) {
  QV_UI_THREAD("TextView::Append");
  if (text.Empty()) return;
  // The last paragraph runs to the end of the text: it and the new ones are laid out again, the
  // others keep their heights.
  size_t start = 0;
  if (!paragraphs_.empty()) {
    start = paragraphs_.back()->start;
    paragraphs_.pop_back();
  }
  text_.Append(text);
  const std::string& all = text_.Text();
  // A closing line feed leaves an empty last paragraph: "ab\n" gives (0,2) and (3,0). So a filled
  // list has at least one entry, and the next Append continues from there.
  for (;;) {
    const size_t end = all.find('\n', start);
    const size_t stop = end == std::string::npos ? all.size() : end;
    paragraphs_.push_back(std::make_unique<Paragraph>(Paragraph{start, stop - start}));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  FitHeight();
  SetNeedsDisplay();
}

void TextView::Insert(size_t at, const AttributedString& text) {
  QV_UI_THREAD("TextView::Insert");
  // Clamped so that the length of the tail below cannot wrap around; a position past the end
  // appends.
  at = std::min(at, text_.Length());
  AttributedString joined = text_.Substring(0, at);
  joined.Append(text);
  joined.Append(text_.Substring(at, text_.Length() - at));
  joined.SetAlignment(text_.Alignment());
  text_ = std::move(joined);
  Reflow();
}

void TextView::Reflow() {
  paragraphs_.clear();
  const std::string& all = text_.Text();
  size_t start = 0;
  for (;;) {
    const size_t end = all.find('\n', start);
    const size_t stop = end == std::string::npos ? all.size() : end;
    paragraphs_.push_back(std::make_unique<Paragraph>(Paragraph{start, stop - start}));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  FitHeight();
  SetNeedsDisplay();
}

double TextView::LayoutWidth() const { return std::max(1.0, Frame().Width() - 2 * kInset); }

// Measures just the paragraphs not yet measured, but adds up the tops of all, since one new height
// shifts what follows: heights 20, 15, 20 give tops 0, 20, 35. With nothing changed it costs one
// pass of additions, so callers call it freely.
void TextView::LayOut() {
  const double width = LayoutWidth();
  if (width != laidOutWidth_) {
    // Another width can break lines elsewhere, so no stored height holds any more.
    for (auto& p : paragraphs_) p->measured = false;
    laidOutWidth_ = width;
  }
  double top = 0;
  const double emptyLine = font_.LineHeight();
  for (auto& p : paragraphs_) {
    if (!p->measured) {
      // An empty paragraph still takes one line of the view's font, which keeps blank lines
      // visible.
      p->height = p->length == 0 ? emptyLine : text_.Substring(p->start, p->length).Measure(width, font_).height;
      p->measured = true;
    }
    p->top = top;
    top += p->height;
  }
}

double TextView::LayoutHeight() {
  LayOut();
  const double text = paragraphs_.empty() ? 0 : paragraphs_.back()->top + paragraphs_.back()->height;
  return text + 2 * kInset;
}

void TextView::FitHeight() {
  ScrollView* scroll = EnclosingScrollView(this);
  if (scroll == nullptr) return;
  // At least as tall as the clip view, so a short text still fills the visible area with
  // background and takes clicks there.
  const double height = std::max(LayoutHeight(), scroll->ContentView()->Bounds().Height());
  if (height != Frame().Height()) SetFrameSize(Size{Frame().Width(), std::ceil(height)});
}

void TextView::FrameDidChange(const Rect& oldFrame) {
  // FitHeight changes the height alone, so the SetFrameSize it makes comes back here and stops.
  if (oldFrame.Width() != Frame().Width()) FitHeight();
}

void TextView::ViewDidMoveToWindow() { FitHeight(); }

void TextView::SetFont(const Font& font) {
  font_ = font;
  for (auto& p : paragraphs_) p->measured = false;
  FitHeight();
  SetNeedsDisplay();
}

void TextView::SetTextColor(const Color& color) {
  color_ = color;
  // Colours the existing runs too, as color_ serves as the default when drawing. Heights do not
  // depend on colour, so nothing is measured again.
  text_.ModifyAll([&](TextAttributes& a) { a.color = color; });
  SetNeedsDisplay();
}

void TextView::SetBackgroundColor(const Color& color) {
  background_ = color;
  SetNeedsDisplay();
}

void TextView::SetDrawsBackground(bool draws) {
  drawsBackground_ = draws;
  SetNeedsDisplay();
}

void TextView::DrawRect(Canvas& canvas, const Rect& dirty) {
  if (drawsBackground_) canvas.FillRect(dirty, background_);
  LayOut();
  TextOptions options;
  options.font = font_;
  options.color = color_;
  const double width = LayoutWidth();
  // The first paragraph that reaches into the dirty part; the ones above cost nothing.
  auto first = std::partition_point(paragraphs_.begin(), paragraphs_.end(), [&](const std::unique_ptr<Paragraph>& p) {
    // Binary search, which relies on LayOut having just set the tops in ascending order.
    return kInset + p->top + p->height <= dirty.MinY();
  });
  for (auto it = first; it != paragraphs_.end(); ++it) {
    const Paragraph& p = **it;
    const double top = kInset + p.top;
    if (top >= dirty.MaxY()) break;
    if (p.length == 0) continue;
    canvas.DrawText(text_.Substring(p.start, p.length), Rect(kInset, top, width, p.height), options);
  }
}

// Lays the paragraph under the point out again, at the width and font DrawRect uses, and asks
// pango which byte lies there. Pango wants its own units, hence PANGO_SCALE, and reports false
// beside the text, which gives an empty link. The index counts from the start of the piece, not of
// text_.
std::string TextView::LinkAtPoint(Point point) {
  LayOut();
  for (const auto& p : paragraphs_) {
    const double top = kInset + p->top;
    if (point.y < top || point.y >= top + p->height) continue;
    const AttributedString piece = text_.Substring(p->start, p->length);
    PangoLayout* layout = TextEngine::Lay(piece, font_, LayoutWidth(), true);
    int index = 0, trailing = 0;
    if (!Drawing().pango_layout_xy_to_index(layout, static_cast<int>((point.x - kInset) * PANGO_SCALE),
                                            static_cast<int>((point.y - top) * PANGO_SCALE), &index, &trailing)) {
      return {};
    }
    return piece.AttributesAt(static_cast<size_t>(index)).link;
  }
  return {};
}

void TextView::MouseDown(const Event& event) {
  // A null source view means window coordinates. Links are tried first, so a click on one follows
  // it even in an editable view.
  const std::string link = LinkAtPoint(ConvertPointFrom(event.location, nullptr));
  if (!link.empty()) {
    if (linkHandler_) {
      linkHandler_(link);
    } else {
      Workspace::OpenURL(link);
    }
    return;
  }
  if (editable_ && GetWindow() != nullptr) {
    GetWindow()->MakeFirstResponder(this);
    return;
  }
  View::MouseDown(event);
}

void TextView::KeyDown(const Event& event) {
  if (!editable_) {
    View::KeyDown(event);
    return;
  }
  if (event.characters == kKeyBackspace || event.characters == "\b") {
    // Goes through a full Reflow, as the removed character may be a line feed that joins two
    // paragraphs; typed text takes the cheaper Append.
    if (!text_.Empty()) SetAttributedString(text_.WithoutLastCharacter());
    return;
  }
  const std::string typed = event.characters == kKeyReturn ? std::string("\n") : event.characters;
  const unsigned char first = typed.empty() ? 0 : static_cast<unsigned char>(typed[0]);
  if ((first >= 0x20 && first != 0x7F && typed.rfind(kSpecialKeyPrefix, 0) != 0) || typed == "\n") {
    Append(typed);
    return;
  }
  View::KeyDown(event);
}

void TextView::ScrollToEndOfDocument() {
  if (ScrollView* scroll = EnclosingScrollView(this)) {
    // The frame must have its current height before the scroll view works out where the end is.
    FitHeight();
    scroll->ScrollToEnd();
  }
}

void TextView::ScrollRangeToVisible(size_t start, size_t length) {
  ScrollView* scroll = EnclosingScrollView(this);
  if (scroll == nullptr) return;
  FitHeight();
  LayOut();
  // A top of -1 means no paragraph found yet. The range grows from the first paragraph it touches
  // to the last: in "ab\ncd", start 3 skips the first, as 0 + 2 < 3, and takes the second.
  double top = -1, bottom = 0;
  for (const auto& p : paragraphs_) {
    if (p->start + p->length < start) continue;
    if (p->start > start + length) break;
    if (top < 0) top = kInset + p->top;
    bottom = kInset + p->top + p->height;
  }
  if (top >= 0) scroll->ScrollRectToVisible(Rect(0, top, 1, bottom - top));
}

}  // namespace Platform::UI
