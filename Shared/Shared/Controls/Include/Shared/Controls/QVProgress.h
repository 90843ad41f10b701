// The skinned progress bar: the full picture up to the current position and the empty picture
// after it, with an optional centred text, marker lines, a table of filled widths instead of a
// linear scale, and up to five alternative picture pairs (stages), chosen explicitly or by the
// markers the position has passed.
#pragma once

#include <string>
#include <vector>

#include "Platform/UI/Color.h"
#include "Platform/UI/Image.h"
#include "Platform/UI/View.h"
#include "Shared/Controls/MarkerItem.h"

class QVProgress : public Platform::UI::View {
 public:
  static constexpr int kMaxStage = 4;

  explicit QVProgress(const Platform::UI::Rect& frame = Platform::UI::Rect());

  void SetRange(double min, double max);
  void SetProgress(double position);
  void setDoubleValue(double value) { SetProgress(value); }
  double doubleValue() const { return m_pos; }
  double maxValue() const { return m_max; }
  double minValue() const { return m_min; }
  double lastPosition() const { return m_lastpos; }
  // A null empty picture leaves the part after the position undrawn.
  void SetProgressImage(Platform::UI::ImageRef full, Platform::UI::ImageRef empty);
  void setText(const std::string& text, const Platform::UI::Color& color);
  // Margins of the picture that the scale leaves out (left, right), and top and bottom ones used
  // only by calcRectwithLast.
  void SetSpace(float left, float right);
  void SetSpacetop(float top, float bottom);
  // The table is not copied: the caller keeps it alive while it is set.
  void setSteps(const int* steps, int count);
  void resetSteps();
  // Appends each non-null picture to its list of stage pictures.
  void AddColoredBarImage(Platform::UI::ImageRef full, Platform::UI::ImageRef empty);
  void ResetColoredBar();
  // Values of 4 or less (negative ones select the default pair) are taken; larger ones ignored.
  void SetStage(int stage);
  int GetStage() const { return m_ProgressStage; }
  // Stage 0 red, 1 yellow, 2 green, any other white.
  void AddMarker(double position, int stage, bool show);
  void ResetMarkers();
  void ShowMarkers(bool show);
  void SetPoDAutoChange(bool autoChange) { m_bAutoChangeColor = autoChange; }
  // A redisplay, or only a note that one is owed while the bar is hidden.
  void drawBar();
  void drawBarwithRect(const Platform::UI::Rect& rect);
  // The rectangle of the bar between two positions.
  Platform::UI::Rect calcRectwithLast(double last, double now) const;

  // The fill end F in points (what drawRect fills with the full picture), 0 without a picture.
  int FillEnd() const;
  // A marker's x in the bar, as drawRect places it.
  double MarkerX(double position) const;
  const std::vector<MarkerItem>& Markers() const { return markers; }
  bool IsDirty() const { return m_dirty; }

  void DrawRect(Platform::UI::Canvas& canvas, const Platform::UI::Rect& dirty) override;

 private:
  const Platform::UI::ImageRef& CurrentFull() const;
  const Platform::UI::ImageRef& CurrentEmpty() const;

  Platform::UI::ImageRef barFull;
  Platform::UI::ImageRef barEmpty;
  std::string m_textString;
  bool m_hasText = false;
  Platform::UI::Color m_textColor = Platform::UI::Color::Clear();
  double m_min = 0.0;
  double m_max = 100.0;
  double m_pos = 0.0;
  float m_leftspace = 0;
  float m_rightspace = 0;
  float m_topspace = 0;
  float m_bottomspace = 0;
  bool m_dirty = false;
  double m_lastpos = 0.0;
  const int* m_Steps = nullptr;
  int m_nStepCount = 0;
  bool m_bShowMarkers = false;
  bool m_bAutoChangeColor = true;
  int m_ProgressStage = -1;
  std::vector<Platform::UI::ImageRef> coloredBarFull;
  std::vector<Platform::UI::ImageRef> coloredBarEmpty;
  std::vector<MarkerItem> markers;
};
