/*
 * Steps through a text in memory by a position that only moves forward until the next Attach. The
 * text is not copied, so it must outlive the scanning, while lines and tokens are returned as
 * copies.
 */
#include "ScriptModel/TextScanner.h"

#include <cctype>

InstallerStatus TextScanner::Attach(const char* text, uint32_t length) {
  text_ = text;
  length_ = text != nullptr ? length : 0;
  position_ = 0;
  return InstallerStatus();
}

void TextScanner::SkipBlanks() {
  while (position_ < length_) {
    const char c = text_[position_];
    // Line ends are not blanks, so this never crosses into the next line.
    if (c != '\0' && c != ' ' && c != '\t') break;
    ++position_;
  }
}

Quorvane::STL::String TextScanner::ReadLine() {
  uint32_t end = position_;
  while (end < length_ && text_[end] != '\r' && text_[end] != '\n') ++end;
  Quorvane::STL::String line(text_ + position_, end - position_);
  position_ = end;
  // CR LF counts as one line end, otherwise each such line would be followed by an empty one.
  if (length_ - position_ >= 2 && text_[position_] == '\r' && text_[position_ + 1] == '\n') {
    position_ += 2;
  } else if (position_ < length_) {
    ++position_;  // a lone CR or LF
  }
  return line;
}

Quorvane::STL::String TextScanner::ReadToken() {
  uint32_t end = position_;
  while (end < length_ && text_[end] != '\0' && !std::isspace(static_cast<unsigned char>(text_[end]))) ++end;
  Quorvane::STL::String token(text_ + position_, end - position_);
  position_ = end;
  SkipBlanks();
  return token;
}
