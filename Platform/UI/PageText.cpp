/*
 * Turns HTML into styled text in one forward pass, and file URLs into paths. PageText cuts the
 * input into tags, character references and plain stretches. Builder gathers text in run_ and,
 * before a change of style or paragraph, flushes it to out_ with the style in force until then.
 * Text inside a skipped element is still scanned but thrown away until the closing tag. Broken
 * markup raises no error: an unknown reference stays as text and an unfinished tag ends the page.
 */
#include "PageText.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "Platform/UI/TextEncoding.h"

namespace Platform::UI {

namespace {

std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

// The reference at text[i] ('&'), appended to out; the index after it. An unknown one stays as
// it is written.
size_t Reference(std::string_view text, size_t i, std::string& out) {
  const size_t end = text.find(';', i);
  // At most nine characters may stand between '&' and ';', so a lone '&' in prose does not swallow
  // the text up to a distant semicolon.
  if (end == std::string_view::npos || end - i > 10) {
    out += '&';
    return i + 1;
  }
  const std::string name(text.substr(i + 1, end - i - 1));
  static const struct {
    const char* name;
    unsigned long code;
  } kNamed[] = {{"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}, {"nbsp", 0xA0},
                {"copy", 0xA9}, {"reg", 0xAE}, {"trade", 0x2122}, {"mdash", 0x2014}, {"ndash", 0x2013},
                {"hellip", 0x2026}, {"bull", 0x2022}};
  if (!name.empty() && name[0] == '#') {
    const bool hex = name.size() > 1 && (name[1] == 'x' || name[1] == 'X');
    const std::string digits = name.substr(hex ? 2 : 1);
    char* stop = nullptr;
    const unsigned long code = std::strtoul(digits.c_str(), &stop, hex ? 16 : 10);
    // The digits must fill the whole name: "&#65;" and "&#x41;" both give A, while "&#6z;" falls
    // through and stays as written.
    if (!digits.empty() && stop != nullptr && *stop == '\0') {
      // Past the last code point it stays wide, so it cannot wrap into a letter.
      AppendUtf8(out, code > 0x10FFFF ? 0xFFFDu : static_cast<uint32_t>(code));
      return end + 1;
    }
  }
  for (const auto& entry : kNamed) {
    if (name == entry.name) {
      AppendUtf8(out, entry.code);
      return end + 1;
    }
  }
  out += '&';
  return i + 1;
}

// The value of an attribute in a tag's text, or empty.
std::string Attribute(std::string_view tag, const char* name) {
  // The search runs on a lower-cased copy, but the value is cut from the original at the same
  // offsets, so an address keeps its case.
  const std::string lower = Lower(tag);
  const std::string wanted = std::string(name) + "=";
  for (size_t at = lower.find(wanted); at != std::string::npos; at = lower.find(wanted, at + 1)) {
    // The name must follow white space: in a data-href="x" href="Y" the first hit is passed over
    // and the value is Y.
    if (at > 0 && !std::isspace(static_cast<unsigned char>(lower[at - 1]))) continue;
    size_t start = at + wanted.size();
    if (start >= tag.size()) return {};
    const char quote = tag[start];
    if (quote == '"' || quote == '\'') {
      const size_t close = tag.find(quote, start + 1);
      return std::string(tag.substr(start + 1, close == std::string_view::npos ? std::string_view::npos : close - start - 1));
    }
    size_t stop = start;
    while (stop < tag.size() && !std::isspace(static_cast<unsigned char>(tag[stop])) && tag[stop] != '>') ++stop;
    return std::string(tag.substr(start, stop - start));
  }
  return {};
}

bool IsBlock(const std::string& name) {
  static const char* kBlocks[] = {"p", "div", "br", "li", "ul", "ol", "tr", "table", "h1", "h2", "h3", "h4", "h5", "h6",
                                  "hr", "blockquote", "pre", "dl", "dt", "dd", "center", "body", "title", "section"};
  for (const char* block : kBlocks) {
    if (name == block) return true;
  }
  return false;
}

class Builder {
 public:
  explicit Builder(const Font& font) : font_(font) {}

  // Outside preformatted text a run of blanks becomes one space, and only once more text follows:
  // "a  \n b" gives "a b", and blanks at the start of a paragraph vanish. A non-breaking space is
  // not a blank here and is kept.
  void Text(std::string_view text, bool preformatted) {
    for (char c : text) {
      const bool blank = c == ' ' || c == '\t' || c == '\n' || c == '\r';
      if (preformatted && c == '\n') {
        Flush();
        out_.Append("\n");
        pendingBlank_ = false;
        continue;
      }
      if (blank) {
        pendingBlank_ = !run_.empty() || lineHasText_;
        continue;
      }
      if (pendingBlank_) run_ += ' ';
      pendingBlank_ = false;
      run_ += c;
      lineHasText_ = true;
    }
  }
  void Decoded(const std::string& text) { Text(text, false); }

  // A paragraph break: one empty line between paragraphs, never two.
  void Break(bool line) {
    Flush();
    pendingBlank_ = false;
    // With nothing written since the last break there is nothing to end: "a</p><p>b" asks for two
    // breaks but gets one empty line.
    if (!lineHasText_) return;
    out_.Append(line ? "\n" : "\n\n");
    lineHasText_ = false;
  }

  // A count and not a flag, so that a <b> closing inside a heading does not end the heading's
  // bold.
  void SetBold(int delta) { Flush(), bold_ += delta; }
  void SetLink(std::string link) { Flush(), link_ = std::move(link); }

  AttributedString Finish() {
    Flush();
    std::string text = out_.Text();
    size_t keep = text.size();
    while (keep > 0 && text[keep - 1] == '\n') --keep;
    // Cut from out_ and not from the plain copy, so that the attributes come along.
    return out_.Substring(0, keep);
  }

 private:
  void Flush() {
    if (run_.empty()) return;
    TextAttributes attributes;
    attributes.font = bold_ > 0 ? Font::BoldSystem(font_.PointSize()) : font_;
    if (!link_.empty()) {
      attributes.link = link_;
      attributes.underline = Underline::Single;
      attributes.color = Color::RGB(0, 0, 0.8);
    }
    out_.Append(run_, attributes);
    run_.clear();
  }

  Font font_;
  AttributedString out_;
  std::string run_;
  std::string link_;
  int bold_ = 0;
  bool pendingBlank_ = false;
  bool lineHasText_ = false;
};

}  // namespace

AttributedString PageText(std::string_view html, const Font& font) {
  Builder page(font);
  std::string skipping;  // the element whose content is not text (script, style, head's title)
  bool preformatted = false;
  for (size_t i = 0; i < html.size();) {
    if (html[i] == '<') {
      if (html.compare(i, 4, "<!--") == 0) {
        const size_t end = html.find("-->", i + 4);
        i = end == std::string_view::npos ? html.size() : end + 3;
        continue;
      }
      const size_t end = html.find('>', i);
      if (end == std::string_view::npos) break;
      const std::string_view tag = html.substr(i + 1, end - i - 1);
      i = end + 1;
      const bool closing = !tag.empty() && tag[0] == '/';
      size_t nameEnd = closing ? 1 : 0;
      while (nameEnd < tag.size() && std::isalnum(static_cast<unsigned char>(tag[nameEnd]))) ++nameEnd;
      const std::string name = Lower(tag.substr(closing ? 1 : 0, nameEnd - (closing ? 1 : 0)));
      if (!skipping.empty()) {
        if (closing && name == skipping) skipping.clear();
        continue;
      }
      if (!closing && (name == "script" || name == "style" || name == "title" || name == "head")) {
        // A head tag has no effect of its own; the script, style and title elements inside it are
        // skipped by name.
        if (name != "head") skipping = name;
        continue;
      }
      if (name == "pre") preformatted = !closing;
      const bool heading = name.size() == 2 && name[0] == 'h' && name[1] >= '1' && name[1] <= '6';
      if (heading || name == "b" || name == "strong" || name == "th") page.SetBold(closing ? -1 : 1);
      // A closing tag, or an anchor without href, sets an empty link, which Flush takes as no
      // link.
      if (name == "a") page.SetLink(closing ? std::string() : Attribute(tag, "href"));
      if (IsBlock(name)) page.Break(name == "br" || name == "li" || name == "tr" || name == "dt" || name == "dd");
      continue;
    }
    const size_t next = html.find_first_of("<&", i);
    const size_t stop = next == std::string_view::npos ? html.size() : next;
    if (skipping.empty()) page.Text(html.substr(i, stop - i), preformatted);
    i = stop;
    // Decoded text goes straight to the builder, so "&lt;" does not open a tag. Reference moves on
    // by at least one character, which keeps the loop going when the stretch before the '&' was
    // empty.
    if (i < html.size() && html[i] == '&') {
      std::string decoded;
      i = Reference(html, i, decoded);
      if (skipping.empty()) page.Decoded(decoded);
    }
  }
  return page.Finish();
}

// After the scheme, localhost/tmp/a%20b?x gives "/tmp/a b": cutting 9 characters leaves the slash
// behind the host. A path that does not start with a slash, as with any other host in front, gives
// an empty string.
std::string FileOfURL(const std::string& url) {
  if (url.size() < 7 || Lower(url.substr(0, 7)) != "file://") return {};
  std::string path = url.substr(7);
  if (path.rfind("localhost/", 0) == 0) path = path.substr(9);
  // Cut before decoding, so that an escaped %3F stays part of the file's name. With neither mark
  // present, npos loses to the size.
  path.resize(std::min(path.size(), path.find_first_of("?#")));
  std::string plain;
  for (size_t i = 0; i < path.size(); ++i) {
    unsigned value = 0;
    if (path[i] == '%' && i + 2 < path.size() && std::isxdigit(static_cast<unsigned char>(path[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(path[i + 2])) && std::sscanf(path.c_str() + i + 1, "%2x", &value) == 1) {
      plain += static_cast<char>(value);
      i += 2;
    } else {
      plain += path[i];
    }
  }
  return plain.empty() || plain[0] != '/' ? std::string() : plain;
}

}  // namespace Platform::UI
