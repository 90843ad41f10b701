/*
 * Describes fonts by family, size, weight and slant, and measures their line height. The factories
 * fix the family and put a default in place of a size that is not positive. LineHeight has pango
 * measure the font in TextEngine's context for the thread and keeps the result in a small table,
 * searched by font equality.
 */
#include "Platform/UI/Font.h"

#include <utility>
#include <vector>

#include "DrawingLibrary.h"
#include "TextEngine.h"

namespace Platform::UI {

namespace {

constexpr const char* kSystemFamily = "Sans";
constexpr const char* kFixedFamily = "Monospace";
constexpr double kFixedDefaultSize = 10;

}  // namespace

Font::Font() : Font(kSystemFamily, SystemFontSize()) {}

// The test is written so that NaN, like zero and negative sizes, falls back to the system size.
Font::Font(std::string family, double pointSize, bool bold, bool italic)
    : family_(std::move(family)), size_(pointSize > 0 ? pointSize : SystemFontSize()), bold_(bold), italic_(italic) {}

Font Font::System(double pointSize) { return Font(kSystemFamily, pointSize > 0 ? pointSize : SystemFontSize()); }
Font Font::BoldSystem(double pointSize) {
  return Font(kSystemFamily, pointSize > 0 ? pointSize : SystemFontSize(), true);
}
// The fallback is chosen before the constructor sees the size, so 0 gives 10 here and not 13.
Font Font::UserFixedPitch(double pointSize) { return Font(kFixedFamily, pointSize > 0 ? pointSize : kFixedDefaultSize); }

double Font::SystemFontSize() { return 13; }
double Font::SmallSystemFontSize() { return 11; }

double Font::SystemFontSizeForControlSize(ControlSize size) {
  switch (size) {
    case ControlSize::Small:
      return 11;
    case ControlSize::Mini:
      return 9;
    default:
      return 13;
  }
}

double Font::LineHeight() const {
  // Metrics cost a font load and a measurement: each font's are kept (per thread, as pango's
  // contexts are).
  thread_local std::vector<std::pair<Font, double>> known;
  for (const auto& [font, height] : known) {
    if (font == *this) return height;
  }
  PangoFontDescription* description = TextEngine::Describe(*this);
  PangoFontMetrics* metrics = Drawing().pango_context_get_metrics(TextEngine::ThreadContext(), description, nullptr);
  // Pango counts in 1/1024 units: ascent 12288 plus descent 3072 gives 15. The cast comes before
  // the division to keep fractions.
  const double height = static_cast<double>(Drawing().pango_font_metrics_get_ascent(metrics) +
                                            Drawing().pango_font_metrics_get_descent(metrics)) /
                        PANGO_SCALE;
  Drawing().pango_font_metrics_unref(metrics);
  Drawing().pango_font_description_free(description);
  // Nothing is evicted: once 64 fonts are kept, a further one is measured again on each call.
  if (known.size() < 64) known.emplace_back(*this, height);
  return height;
}

}  // namespace Platform::UI
