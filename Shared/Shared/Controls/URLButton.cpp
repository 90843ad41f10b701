/*
 * A borderless text button that looks like an underlined link and opens a URL when clicked. The
 * title and the URL are set separately, by setTitleAsURL and setURL; setTextColor restyles
 * whatever title is there.
 */
#include "Shared/Controls/URLButton.h"

#include "Platform/UI/Workspace.h"

using Platform::UI::AttributedString;
using Platform::UI::Color;
using Platform::UI::TextAttributes;
using Platform::UI::Underline;

namespace {

constexpr Color kLinkColor = Color::RGB(1.0, 0.7529, 0.0, 1.0);

AttributedString Link(const std::string& text, const Platform::UI::Font& font, const Color& color) {
  return AttributedString(text, TextAttributes{font, color, std::nullopt, Underline::Single, ""});
}

}  // namespace

URLButton::URLButton(const Platform::UI::Rect& frame) : Button(frame, Platform::UI::ButtonType::MomentaryChange) {
  SetBordered(false);
}

void URLButton::setTitleAsURL(const std::string& text) {
  SetAttributedTitle(Link(text, GetFont(), kLinkColor));
  SetAttributedAlternateTitle(Link(text, GetFont(), kLinkColor));
  // The alternate contents show while pressed.
  SetButtonType(Platform::UI::ButtonType::MomentaryChange);
  SizeToFit();
}

void URLButton::setTextColor(const Color& color, const Color& altColor) {
  // Read before the title is replaced, since both new titles are built from it.
  const std::string text = Title();
  SetAttributedTitle(Link(text, GetFont(), color));
  SetAttributedAlternateTitle(Link(text, GetFont(), altColor));
  SetButtonType(Platform::UI::ButtonType::MomentaryChange);
  SizeToFit();
}

void URLButton::setURL(const std::string& text) {
  url_ = text;
  // The URL is read at the click, so an empty one leaves the button doing nothing.
  SetAction([this](Platform::UI::Control*) { clicked(); });
}

void URLButton::clicked() {
  if (!url_.empty()) Platform::UI::Workspace::OpenURL(url_);
}

void URLButton::ResetCursorRects() { AddCursorRect(Bounds(), Platform::UI::Cursor::PointingHand); }
