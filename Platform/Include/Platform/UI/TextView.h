// A view of a long text (a log, a list of messages, a document), usually the document of a scroll
// view: it grows in height to hold its text at its width. Text is kept as an attributed string and
// laid out one paragraph (line-feed-ended piece) at a time, so appending to a long log lays out
// only what is new. A click on a linked run opens the link.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Platform/UI/AttributedString.h"
#include "Platform/UI/Color.h"
#include "Platform/UI/Font.h"
#include "Platform/UI/View.h"

namespace Platform::UI {

class TextView : public View {
 public:
  static constexpr double kInset = 2;  // around the text

  explicit TextView(const Rect& frame = Rect());
  ~TextView() override;

  const AttributedString& TextStorage() const { return text_; }
  const std::string& String() const { return text_.Text(); }
  size_t Length() const { return text_.Length(); }
  void SetString(const std::string& text);
  void SetAttributedString(const AttributedString& text);
  void Append(const AttributedString& text);
  void Append(const std::string& text);
  // At a byte index of the text (cut to its length).
  void Insert(size_t at, const AttributedString& text);

  // For runs without a font or colour. SetTextColor also recolours every run, as the whole text
  // takes the colour.
  const Font& GetFont() const { return font_; }
  void SetFont(const Font& font);
  Color TextColor() const { return color_; }
  void SetTextColor(const Color& color);
  Color BackgroundColor() const { return background_; }
  void SetBackgroundColor(const Color& color);
  bool DrawsBackground() const { return drawsBackground_; }
  void SetDrawsBackground(bool draws);
  bool IsEditable() const { return editable_; }
  void SetEditable(bool editable) { editable_ = editable; }

  // The height of the laid-out text at the view's width, insets included.
  double LayoutHeight();
  // Scrolls the enclosing scroll view to the end of the text.
  void ScrollToEndOfDocument();
  // Scrolls the enclosing scroll view so that the bytes' lines are visible.
  void ScrollRangeToVisible(size_t start, size_t length);
  // A click on a link calls the handler; without one the link goes to Workspace::OpenURL.
  void SetLinkHandler(std::function<void(const std::string& url)> handler) { linkHandler_ = std::move(handler); }
  // The link under a point of the view, "" for none.
  std::string LinkAtPoint(Point point);

  bool IsFlipped() const override { return true; }
  void DrawRect(Canvas& canvas, const Rect& dirty) override;
  void MouseDown(const Event& event) override;
  void KeyDown(const Event& event) override;
  bool AcceptsFirstResponder() const override { return editable_; }

 protected:
  void FrameDidChange(const Rect& oldFrame) override;
  void ViewDidMoveToWindow() override;

 private:
  struct Paragraph;
  void Reflow();           // paragraphs from the text
  void LayOut();           // heights of the paragraphs that need it
  void FitHeight();        // the frame grows or shrinks with the text
  double LayoutWidth() const;

  AttributedString text_;
  std::vector<std::unique_ptr<Paragraph>> paragraphs_;
  double laidOutWidth_ = -1;
  Font font_ = Font::System();
  Color color_ = Color::Black();
  Color background_ = Color::White();
  bool drawsBackground_ = true;
  bool editable_ = false;
  std::function<void(const std::string&)> linkHandler_;
};

}  // namespace Platform::UI
