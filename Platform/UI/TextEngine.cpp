/*
 * Lays out, measures and draws attributed text with Pango and cairo. Each thread has one context
 * and one layout, made on first use; Lay fills that layout, and LayoutSize and Show then work on
 * it. The layout is reused, so what Lay returns holds only until the next Lay on the same thread,
 * and measuring or drawing has to come before that. The font and the transformation last set are
 * remembered to avoid needless work.
 */
#include "TextEngine.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "DrawingLibrary.h"
#include "NativeAccess.h"

namespace Platform::UI::TextEngine {

namespace {

// Pango calls this for each image run, with the current point at the left end of the run on the
// baseline. When only a path is wanted, an image has nothing to add.
void DrawShape(cairo_t* context, PangoAttrShape* shape, gboolean doPath, gpointer) {
  if (doPath || shape->data == nullptr) return;
  const ImageRef& image = *static_cast<ImageRef*>(shape->data);
  if (!image) return;
  double x = 0, y = 0;
  Drawing().cairo_get_current_point(context, &x, &y);
  // The rectangle's y is negative and in Pango units: for an image 16 high it is -16 after
  // scaling, so the top lies 16 above the baseline.
  const double top = y + static_cast<double>(shape->logical_rect.y) / PANGO_SCALE;
  // Saved and restored so that the image does not remain the source for the text drawn after it.
  Drawing().cairo_save(context);
  Drawing().cairo_set_source_surface(context, ImageAccess::Surface(*image), x, top);
  Drawing().cairo_rectangle(context, x, top, image->PixelWidth(), image->PixelHeight());
  Drawing().cairo_fill(context);
  Drawing().cairo_restore(context);
}

// Pango copies attributes when it copies or splits their lists; each copy gets a reference of its
// own, which FreeImageRef deletes.
gpointer CopyImageRef(gconstpointer data) { return new ImageRef(*static_cast<const ImageRef*>(data)); }
void FreeImageRef(gpointer data) { delete static_cast<ImageRef*>(data); }

struct ThreadText {
  PangoContext* context = nullptr;
  PangoLayout* layout = nullptr;
  Font font{"", 0};  // the layout's font now, so an unchanged one is not set again
  bool fontSet = false;
  cairo_matrix_t matrix{};  // the transformation the context was last told of
  bool matrixKnown = false;
  ThreadText() {
    PangoFontMap* map = Drawing().pango_cairo_font_map_get_default();
    context = Drawing().pango_font_map_create_context(map);
    // At 72 dots per inch one point is one unit of the drawing.
    Drawing().pango_cairo_context_set_resolution(context, 72);
    cairo_font_options_t* options = Drawing().cairo_font_options_create();
    // Glyph positions that do not depend on hinting: the same text measures the same everywhere.
    Drawing().cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    Drawing().cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_SLIGHT);
    Drawing().cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    Drawing().pango_cairo_context_set_font_options(context, options);
    // The context has its own copy of the options by now.
    Drawing().cairo_font_options_destroy(options);
    Drawing().pango_cairo_context_set_shape_renderer(context, DrawShape, nullptr, nullptr);
    layout = Drawing().pango_layout_new(context);
  }
  ~ThreadText() {
    g_object_unref(layout);
    g_object_unref(context);
  }
};

ThreadText& Thread() {
  // Built on a thread's first use and destroyed when the thread ends, so threads never share a
  // layout and no lock is needed.
  thread_local ThreadText text;
  return text;
}

// Maps 0..1 to Pango's 16-bit range, 0.5 becoming 32768. Clamping comes first, as a larger value
// would wrap around in the cast.
guint16 Channel(double value) { return static_cast<guint16>(std::lround(std::clamp(value, 0.0, 1.0) * 65535)); }

void AddRunAttributes(PangoAttrList* list, const AttributedString::Run& run) {
  // Pango counts these indexes in bytes of the UTF-8 text, end excluded: a run at 3 of length 4
  // covers 3 up to 7.
  const guint start = static_cast<guint>(run.start), end = static_cast<guint>(run.start + run.length);
  const auto add = [&](PangoAttribute* attribute) {
    attribute->start_index = start;
    attribute->end_index = end;
    // The list takes over the attribute, so it is not freed here.
    Drawing().pango_attr_list_insert(list, attribute);
  };
  const TextAttributes& a = run.attributes;
  if (a.font) {
    PangoFontDescription* description = Describe(*a.font);
    add(Drawing().pango_attr_font_desc_new(description));
    // The attribute made its own copy of the description.
    Drawing().pango_font_description_free(description);
  }
  if (a.color) {
    add(Drawing().pango_attr_foreground_new(Channel(a.color->red), Channel(a.color->green), Channel(a.color->blue)));
    // Opaque is Pango's default, so the extra attribute is added only for see-through colours.
    if (a.color->alpha < 1) add(Drawing().pango_attr_foreground_alpha_new(Channel(a.color->alpha)));
  }
  if (a.background) {
    add(Drawing().pango_attr_background_new(Channel(a.background->red), Channel(a.background->green),
                                            Channel(a.background->blue)));
  }
  if (a.underline != Underline::None) {
    add(Drawing().pango_attr_underline_new(a.underline == Underline::Double ? PANGO_UNDERLINE_DOUBLE
                                                                            : PANGO_UNDERLINE_SINGLE));
  }
  if (run.image) {
    // Reserves the image's room in the line. The y of minus the height makes it stand on the
    // baseline and raises the line if it is taller than the text.
    PangoRectangle rect{0, -run.image->PixelHeight() * PANGO_SCALE, run.image->PixelWidth() * PANGO_SCALE,
                        run.image->PixelHeight() * PANGO_SCALE};
    // The attribute owns its data: a reference of its own, freed with it.
    add(Drawing().pango_attr_shape_new_with_data(&rect, &rect, new ImageRef(run.image), CopyImageRef, FreeImageRef));
  }
}

PangoAlignment Alignment(TextAlignment alignment) {
  switch (alignment) {
    case TextAlignment::Center:
      return PANGO_ALIGN_CENTER;
    case TextAlignment::Right:
      return PANGO_ALIGN_RIGHT;
    default:
      return PANGO_ALIGN_LEFT;
  }
}

}  // namespace

PangoContext* ThreadContext() { return Thread().context; }

// The caller owns the result and has to free it with pango_font_description_free.
PangoFontDescription* Describe(const Font& font) {
  PangoFontDescription* description = Drawing().pango_font_description_new();
  Drawing().pango_font_description_set_family(description, font.Family().c_str());
  Drawing().pango_font_description_set_weight(description, font.Bold() ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
  Drawing().pango_font_description_set_style(description, font.Italic() ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
  // An absolute size does not depend on the context's resolution. Size 12 becomes 12 * 1024 =
  // 12288, and anything below 1 is treated as 1.
  Drawing().pango_font_description_set_absolute_size(description, std::max(1.0, font.PointSize()) * PANGO_SCALE);
  return description;
}

// Returns the thread's own layout: the caller must not unref it. Text, attributes, width and
// alignment are set on each call because the last text's values are still in it.
PangoLayout* Lay(const AttributedString& text, const Font& defaultFont, double width, bool wraps) {
  ThreadText& thread = Thread();
  PangoLayout* layout = thread.layout;
  // fontSet covers the first call, when the stored font is only a placeholder.
  if (!thread.fontSet || !(thread.font == defaultFont)) {
    PangoFontDescription* description = Describe(defaultFont);
    Drawing().pango_layout_set_font_description(layout, description);
    Drawing().pango_font_description_free(description);
    thread.font = defaultFont;
    thread.fontSet = true;
  }
  PangoAttrList* list = Drawing().pango_attr_list_new();
  for (const auto& run : text.Runs()) AddRunAttributes(list, run);
  // The length is passed along, so the text needs no terminating zero.
  Drawing().pango_layout_set_text(layout, text.Text().data(), static_cast<int>(text.Length()));
  Drawing().pango_layout_set_attributes(layout, list);
  // The layout holds its own reference to the list.
  Drawing().pango_attr_list_unref(list);
  if (width > 0 && wraps) {
    Drawing().pango_layout_set_width(layout, static_cast<int>(width * PANGO_SCALE));
    // Breaks between words, and inside a word only if it does not fit on a line by itself.
    Drawing().pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
  } else {
    // Switches wrapping off again; otherwise the width from an earlier call would still break the
    // lines.
    Drawing().pango_layout_set_width(layout, -1);
  }
  Drawing().pango_layout_set_alignment(layout, Alignment(text.Alignment()));
  return layout;
}

// Takes the logical extents, not the inked ones, so spaces count and even an empty text has the
// height of a line.
Size LayoutSize(PangoLayout* layout) {
  PangoRectangle logical;
  Drawing().pango_layout_get_extents(layout, nullptr, &logical);
  return Size{static_cast<double>(logical.width) / PANGO_SCALE, static_cast<double>(logical.height) / PANGO_SCALE};
}

// Draws with the layout's top left corner at cairo's current point, which the caller sets. The
// layout should come from Lay on this thread, as the remembered matrix belongs to this thread's
// context.
void Show(cairo_t* context, PangoLayout* layout) {
  // Telling the text context of the drawing's transformation makes every layout of the context
  // lay itself out again, so it is told only when the transformation's linear part (what glyph
  // shapes depend on) differs from the last one; a translation needs nothing.
  ThreadText& thread = Thread();
  cairo_matrix_t matrix;
  Drawing().cairo_get_matrix(context, &matrix);
  // The first call has no matrix to compare with and always updates.
  if (!thread.matrixKnown || matrix.xx != thread.matrix.xx || matrix.yx != thread.matrix.yx ||
      matrix.xy != thread.matrix.xy || matrix.yy != thread.matrix.yy) {
    Drawing().pango_cairo_update_context(context, Drawing().pango_layout_get_context(layout));
    thread.matrix = matrix;
    thread.matrixKnown = true;
  }
  Drawing().pango_cairo_show_layout(context, layout);
}

}  // namespace Platform::UI::TextEngine
