// Text with attributes: UTF-8 text cut into runs, each with a font, colours, an underline, a
// link, or an inline picture. Laid out and drawn by the text engine (pango): runs without a font
// or colour take the defaults of whoever draws the text (a control's font and text colour).
// Indexes and lengths count bytes of the UTF-8 text.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/UI/Color.h"
#include "Platform/UI/Font.h"
#include "Platform/UI/Geometry.h"
#include "Platform/UI/Image.h"

namespace Platform::UI {

enum class Underline : unsigned char { None, Single, Double };
enum class TextAlignment : unsigned char { Natural, Left, Center, Right, Justified };

struct TextAttributes {
  std::optional<Font> font;
  std::optional<Color> color;
  std::optional<Color> background;
  Underline underline = Underline::None;
  std::string link;  // a URL; a click on the run opens it (see TextView)
  bool operator==(const TextAttributes&) const = default;
};

class AttributedString {
 public:
  struct Run {
    size_t start;
    size_t length;
    TextAttributes attributes;
    ImageRef image;  // an inline picture: the run is one object-replacement character
  };

  AttributedString() = default;
  explicit AttributedString(std::string_view text, const TextAttributes& attributes = {});

  const std::string& Text() const { return text_; }
  size_t Length() const { return text_.size(); }
  bool Empty() const { return text_.empty(); }
  const std::vector<Run>& Runs() const { return runs_; }

  void Append(std::string_view text, const TextAttributes& attributes = {});
  void Append(const AttributedString& other);
  // One character drawn as the picture, sitting on the baseline.
  void AppendImage(ImageRef image, const TextAttributes& attributes = {});

  // Applies change to the attributes of the bytes [start, start + length), cut to the text and
  // widened to whole characters.
  void Modify(size_t start, size_t length, const std::function<void(TextAttributes&)>& change);
  void ModifyAll(const std::function<void(TextAttributes&)>& change) { Modify(0, text_.size(), change); }
  // The bytes [start, start + length), cut to the text and widened to whole characters.
  AttributedString Substring(size_t start, size_t length) const;
  // The text without its last character (a picture counts as one).
  AttributedString WithoutLastCharacter() const;

  // The attributes at the byte (those of the last run past the end); empty text gives defaults.
  const TextAttributes& AttributesAt(size_t index) const;

  TextAlignment Alignment() const { return alignment_; }
  void SetAlignment(TextAlignment alignment) { alignment_ = alignment; }

  // The size of the laid-out text: lines broken at line feeds and, when maxWidth is above 0, at
  // that width; the height is the sum of the lines' heights. Zero for empty text. defaultFont
  // stands in for runs without a font.
  Size Measure(double maxWidth = 0, const Font& defaultFont = Font()) const;

  bool operator==(const AttributedString&) const = default;

 private:
  size_t CharacterStart(size_t index) const;
  size_t CharacterEnd(size_t index) const;
  void SplitAt(size_t index);
  void Merge();

  std::string text_;
  std::vector<Run> runs_;
  TextAlignment alignment_ = TextAlignment::Natural;
};

}  // namespace Platform::UI
