// For tests that read what a program showed the user: message keys that show as themselves, and
// the text of an HTML page such as the install log.
#pragma once

#include <string>
#include <utility>

namespace QuorvaneTest {

// A key shown as itself: "<" and a key's first letters, as in "<File/x/yWillBeOverwritten>"; one
// line for each.
inline std::string RawKeys(const std::string& text) {
  std::string found;
  for (size_t at = text.find('<'); at != std::string::npos; at = text.find('<', at + 1)) {
    const char next = at + 1 < text.size() ? text[at + 1] : '\0';
    if ((next >= 'A' && next <= 'Z') || next == '%') found += text.substr(at, text.find_first_of(" \r\n", at) - at) + "\n";
  }
  return found;
}

// The page's text: its tags dropped, then "&lt;" and "&gt;" as the characters a reader sees.
inline std::string HtmlText(const std::string& page) {
  std::string text;
  bool inTag = false;
  for (char c : page) {
    if (c == '<') inTag = true;
    if (!inTag) text += c;
    if (c == '>') inTag = false;
  }
  for (const auto& [entity, character] : {std::pair<std::string, char>{"&lt;", '<'}, {"&gt;", '>'}}) {
    for (size_t at = text.find(entity); at != std::string::npos; at = text.find(entity, at + 1)) text.replace(at, entity.size(), 1, character);
  }
  return text;
}

}  // namespace QuorvaneTest
