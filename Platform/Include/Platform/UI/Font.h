// A font: a family, a size in points and a weight. The system font is the desktop's sans-serif
// face, the fixed-pitch font its monospace face; both come from the font configuration, so the
// exact glyphs depend on the fonts installed.
#pragma once

#include <string>

namespace Platform::UI {

// The size class of a control, which picks the size of its system font.
enum class ControlSize { Mini, Small, Regular };

class Font {
 public:
  // The system font of the regular size.
  Font();
  Font(std::string family, double pointSize, bool bold = false, bool italic = false);

  // Size 0 picks the default size of that font.
  static Font System(double pointSize = 0);
  static Font BoldSystem(double pointSize = 0);
  static Font UserFixedPitch(double pointSize = 0);
  static double SystemFontSize();       // 13
  static double SmallSystemFontSize();  // 11
  static double SystemFontSizeForControlSize(ControlSize size);

  const std::string& Family() const { return family_; }
  double PointSize() const { return size_; }
  bool Bold() const { return bold_; }
  bool Italic() const { return italic_; }
  Font WithSize(double pointSize) const { return Font(family_, pointSize, bold_, italic_); }

  // The height of one line of text in this font (ascent plus descent), in points.
  double LineHeight() const;

  bool operator==(const Font&) const = default;

 private:
  std::string family_;
  double size_;
  bool bold_;
  bool italic_;
};

}  // namespace Platform::UI
