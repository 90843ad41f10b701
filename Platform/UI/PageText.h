// The text of an HTML page with its paragraphs, for a web view that draws the page itself
// (without windows, or when the HTML engine is missing): block elements break paragraphs,
// headings are bold, links are underlined and keep their address, scripts and styles are left
// out and character references are decoded.
#pragma once

#include <string>
#include <string_view>

#include "Platform/UI/AttributedString.h"

namespace Platform::UI {

AttributedString PageText(std::string_view html, const Font& font);

// The local file a file URL names (its query and fragment cut, percent escapes decoded); empty
// for any other URL.
std::string FileOfURL(const std::string& url);

}  // namespace Platform::UI
