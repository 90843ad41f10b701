/*
 * Stores UTF-8 text together with runs of attributes that cover it in order, without gaps,
 * measured in bytes. Appending adds text and a run, Modify splits runs at the edges of a range,
 * changes those inside and merges equal neighbours again, and Substring cuts out text and runs
 * together. Indexes from callers are first moved to character boundaries, so no run begins or ends
 * inside a character. An image is a run of its own over one placeholder character.
 */
#include "Platform/UI/AttributedString.h"

#include <glib.h>

#include <algorithm>

#include "TextEngine.h"

namespace Platform::UI {

namespace {

// One character of three bytes. Range edges are moved to character boundaries, so an image run is
// taken whole or not at all.
constexpr std::string_view kObjectReplacement = "\xEF\xBF\xBC";

// In UTF-8 the bytes after a character's first have the form 10xxxxxx. In C3 A9, A9 & C0 is 80, a
// continuation, while C3 & C0 is C0, a start.
bool IsContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Text from outside may hold broken UTF-8: each broken sequence becomes U+FFFD, so every index
// the layout engine sees falls on a character.
std::string ValidUtf8(std::string_view text) {
  if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return std::string(text);
  gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  std::string result(valid);
  g_free(valid);
  return result;
}

const TextAttributes& DefaultAttributes() {
  // Never deleted, so references handed out by AttributesAt stay valid even while the process
  // shuts down.
  static const TextAttributes* attributes = new TextAttributes();
  return *attributes;
}

}  // namespace

AttributedString::AttributedString(std::string_view text, const TextAttributes& attributes) { Append(text, attributes); }

size_t AttributedString::CharacterStart(size_t index) const {
  // An index past the end counts as the end, here and in CharacterEnd.
  index = std::min(index, text_.size());
  while (index > 0 && index < text_.size() && IsContinuation(text_[index])) --index;
  return index;
}

size_t AttributedString::CharacterEnd(size_t index) const {
  index = std::min(index, text_.size());
  while (index < text_.size() && IsContinuation(text_[index])) ++index;
  return index;
}

void AttributedString::Append(std::string_view text, const TextAttributes& attributes) {
  if (text.empty()) return;
  const std::string valid = ValidUtf8(text);
  // The run takes the length of the repaired text, which can differ from that of the input. It
  // must be added before text_ grows, since the old size is its start.
  runs_.push_back(Run{text_.size(), valid.size(), attributes, nullptr});
  text_ += valid;
  Merge();
}

void AttributedString::Append(const AttributedString& other) {
  const size_t offset = text_.size();
  text_ += other.text_;
  for (Run run : other.runs_) {
    run.start += offset;
    runs_.push_back(std::move(run));
  }
  Merge();
}

void AttributedString::AppendImage(ImageRef image, const TextAttributes& attributes) {
  runs_.push_back(Run{text_.size(), kObjectReplacement.size(), attributes, std::move(image)});
  text_ += kObjectReplacement;
}

void AttributedString::SplitAt(size_t index) {
  for (size_t i = 0; i < runs_.size(); ++i) {
    Run& run = runs_[i];
    if (index <= run.start || index >= run.start + run.length || run.image) continue;
    Run tail = run;
    // A copy, so the tail keeps the same attributes. The head is shortened before the insert,
    // which may move the runs and leave the reference dangling.
    tail.start = index;
    tail.length = run.start + run.length - index;
    run.length = index - run.start;
    runs_.insert(runs_.begin() + static_cast<std::ptrdiff_t>(i) + 1, std::move(tail));
    return;
  }
}

// Joins neighbours with equal attributes and drops empty runs. Image runs are never joined, or two
// images in a row would become one. Adding up lengths is enough because runs follow each other
// without gaps.
void AttributedString::Merge() {
  std::vector<Run> merged;
  for (Run& run : runs_) {
    if (run.length == 0) continue;
    if (!merged.empty() && !merged.back().image && !run.image && merged.back().attributes == run.attributes) {
      merged.back().length += run.length;
    } else {
      merged.push_back(std::move(run));
    }
  }
  runs_ = std::move(merged);
}

void AttributedString::Modify(size_t start, size_t length, const std::function<void(TextAttributes&)>& change) {
  const size_t from = CharacterStart(start);
  // Compares with what is left instead of adding first, so a huge length cannot overflow: with 5
  // bytes of text and start 3, any length above 2 means up to the end.
  const size_t to = CharacterEnd(length > text_.size() - std::min(start, text_.size()) ? text_.size() : start + length);
  if (from >= to) return;
  SplitAt(from);
  SplitAt(to);
  for (Run& run : runs_) {
    if (run.start >= from && run.start + run.length <= to) change(run.attributes);
  }
  Merge();
}

AttributedString AttributedString::Substring(size_t start, size_t length) const {
  AttributedString result;
  result.alignment_ = alignment_;
  const size_t from = CharacterStart(start);
  const size_t to = CharacterEnd(length > text_.size() - std::min(start, text_.size()) ? text_.size() : start + length);
  if (from >= to) return result;
  result.text_ = text_.substr(from, to - from);
  for (const Run& run : runs_) {
    const size_t runEnd = run.start + run.length;
    // The overlap of run and range, then shifted to start at zero: for range 4 to 10, a run from 2
    // to 6 gives 4 to 6, stored at 0 with length 2.
    const size_t a = std::max(run.start, from), b = std::min(runEnd, to);
    if (a >= b) continue;
    Run piece = run;
    piece.start = a - from;
    piece.length = b - a;
    result.runs_.push_back(std::move(piece));
  }
  return result;
}

AttributedString AttributedString::WithoutLastCharacter() const {
  if (text_.empty()) return *this;
  // The last byte may be in the middle of a character; CharacterStart steps back to its first
  // byte, so the whole character goes.
  return Substring(0, CharacterStart(text_.size() - 1));
}

// An index at or past the end gets the last run's attributes; text without runs gets the defaults.
const TextAttributes& AttributedString::AttributesAt(size_t index) const {
  if (runs_.empty()) return DefaultAttributes();
  for (const Run& run : runs_) {
    if (index < run.start + run.length) return run.attributes;
  }
  return runs_.back().attributes;
}

Size AttributedString::Measure(double maxWidth, const Font& defaultFont) const {
  if (text_.empty()) return Size();
  return TextEngine::LayoutSize(TextEngine::Lay(*this, defaultFont, maxWidth, true));
}

}  // namespace Platform::UI
