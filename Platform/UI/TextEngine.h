// Text layout with pango, for the layer's own files: one pango context and one layout per thread
// (pango's font maps are per thread), set up at 72 dots per inch so that a point is a pixel.
#pragma once

#include <cairo.h>
#include <pango/pangocairo.h>

#include "Platform/UI/AttributedString.h"
#include "Platform/UI/Font.h"

namespace Platform::UI::TextEngine {

PangoFontDescription* Describe(const Font& font);  // the caller frees it
// The thread's layout holding the text; width above 0 wraps (wraps) or cuts (not wraps) there.
// Valid until the thread's next call.
PangoLayout* Lay(const AttributedString& text, const Font& defaultFont, double width, bool wraps);
// Logical size of a laid-out layout, in points.
Size LayoutSize(PangoLayout* layout);
// Draws the layout with its top-left corner at the context's current point, in y-down user space.
void Show(cairo_t* context, PangoLayout* layout);
PangoContext* ThreadContext();

}  // namespace Platform::UI::TextEngine
