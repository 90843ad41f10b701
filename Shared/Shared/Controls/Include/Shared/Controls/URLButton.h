// A text button drawn as an underlined link that opens its URL in the user's browser.
#pragma once

#include <string>

#include "Platform/UI/Button.h"
#include "Platform/UI/Color.h"

class URLButton : public Platform::UI::Button {
 public:
  explicit URLButton(const Platform::UI::Rect& frame = Platform::UI::Rect());

  void awakeFromNib() {}
  // Title and alternate title become the text, underlined, in the link colour; sets no URL.
  void setTitleAsURL(const std::string& text);
  void setTextColor(const Platform::UI::Color& color, const Platform::UI::Color& altColor);
  // The button becomes its own target with the action clicked.
  void setURL(const std::string& text);
  const std::string& url() const { return url_; }
  void clicked();

  void ResetCursorRects() override;

 private:
  std::string url_;
};
