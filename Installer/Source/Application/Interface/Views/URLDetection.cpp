/*
 * Finds addresses in an attributed text and marks them as links. DetectURLs splits the text at
 * white space, LinkFor turns a word into its target or an empty string, and words with a target
 * get new attributes while their characters stay the same.
 */
#include "Views/URLDetection.h"

#include <cctype>
#include <cstring>
#include <string>
#include <string_view>

using Platform::UI::AttributedString;

namespace {

bool IsBreak(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

bool StartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// Printable ASCII that an address may hold as it stands.
bool IsAddressText(std::string_view url) {
  for (const char c : url) {
    const auto u = static_cast<unsigned char>(c);
    // The range test comes first, so a null character never reaches strchr, which would match its
    // own terminator. Bytes outside ASCII are refused too.
    if (u <= 0x20 || u >= 0x7F || std::strchr("<>\"{}|\\^`", c) != nullptr) return false;
  }
  return true;
}

// A scheme: a letter, then letters, digits, "+", "-" and ".".
bool HasScheme(std::string_view url) {
  const size_t end = url.find("://");
  // Refusing a match at 0 also ensures that there is a first character to look at.
  if (end == 0 || end == std::string_view::npos || !std::isalpha(static_cast<unsigned char>(url[0]))) return false;
  for (size_t i = 1; i < end; ++i) {
    const auto c = static_cast<unsigned char>(url[i]);
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

std::string LinkFor(std::string_view word) {
  std::string url;
  if (word.find("://") != std::string_view::npos) {
    url = word;
    if (!HasScheme(url)) return {};
  } else if (StartsWith(word, "www.")) {
    url = "http://" + std::string(word);
  } else if (StartsWith(word, "ftp.")) {
    url = "ftp://" + std::string(word);
  } else if (StartsWith(word, "mailto:")) {
    url = word;
  }
  return !url.empty() && IsAddressText(url) ? url : std::string();
}

}  // namespace

AttributedString& DetectURLs(AttributedString& text) {
  const std::string copy = text.Text();  // the runs change under Modify
  size_t at = 0;
  while (at < copy.size()) {
    while (at < copy.size() && IsBreak(copy[at])) ++at;
    const size_t start = at;
    while (at < copy.size() && !IsBreak(copy[at])) ++at;
    // Only white space was left, so there is no further word.
    if (at == start) break;
    const std::string url = LinkFor(std::string_view(copy).substr(start, at - start));
    if (url.empty()) continue;
    // Only attributes change, so offsets found in the copy stay valid for the text.
    text.Modify(start, at - start, [&url](Platform::UI::TextAttributes& attributes) {
      attributes.link = url;
      attributes.underline = Platform::UI::Underline::Single;
      attributes.color = Platform::UI::Color::RGB(0, 0, 1);
    });
  }
  return text;
}
