// The drawing, text layout and picture decoding libraries' functions, taken from them when first
// used instead of linked, as the window toolkit is: a run that draws nothing (without windows,
// --help) maps none of them nor the font, shaping and X client libraries behind them. GLib and
// its object system stay linked.
#pragma once

#include <cairo.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <pango/pangocairo.h>

namespace Platform::UI {

#define QV_DRAWING_FUNCTIONS(X)                                                                 \
  X(cairo_arc) X(cairo_clip) X(cairo_clip_extents) X(cairo_close_path) X(cairo_create)          \
  X(cairo_destroy) X(cairo_fill) X(cairo_font_options_create) X(cairo_font_options_destroy)     \
  X(cairo_font_options_set_antialias) X(cairo_font_options_set_hint_metrics)                    \
  X(cairo_font_options_set_hint_style) X(cairo_get_current_point) X(cairo_get_matrix)           \
  X(cairo_get_source) X(cairo_image_surface_create) X(cairo_image_surface_get_data)             \
  X(cairo_image_surface_get_height) X(cairo_image_surface_get_stride)                           \
  X(cairo_image_surface_get_width) X(cairo_line_to) X(cairo_move_to) X(cairo_paint)             \
  X(cairo_paint_with_alpha) X(cairo_pattern_set_extend) X(cairo_pattern_set_filter)             \
  X(cairo_rectangle) X(cairo_region_create) X(cairo_region_destroy) X(cairo_region_get_extents) \
  X(cairo_region_get_rectangle) X(cairo_region_is_empty) X(cairo_region_num_rectangles)         \
  X(cairo_region_union_rectangle) X(cairo_restore) X(cairo_rotate) X(cairo_save) X(cairo_scale) \
  X(cairo_set_antialias) X(cairo_set_line_width) X(cairo_set_operator) X(cairo_set_source_rgb)  \
  X(cairo_set_source_rgba) X(cairo_set_source_surface) X(cairo_stroke) X(cairo_surface_destroy) \
  X(cairo_surface_flush) X(cairo_surface_mark_dirty) X(cairo_surface_reference)                 \
  X(cairo_surface_status) X(cairo_surface_write_to_png_stream) X(cairo_translate)               \
  X(gdk_pixbuf_get_bits_per_sample) X(gdk_pixbuf_get_colorspace) X(gdk_pixbuf_get_height)       \
  X(gdk_pixbuf_get_n_channels) X(gdk_pixbuf_get_rowstride) X(gdk_pixbuf_get_width)              \
  X(gdk_pixbuf_loader_close) X(gdk_pixbuf_loader_get_pixbuf) X(gdk_pixbuf_loader_new)           \
  X(gdk_pixbuf_loader_set_size) X(gdk_pixbuf_loader_write) X(gdk_pixbuf_read_pixels)            \
  X(pango_attr_background_new) X(pango_attr_font_desc_new) X(pango_attr_foreground_alpha_new)   \
  X(pango_attr_foreground_new) X(pango_attr_list_insert) X(pango_attr_list_new)                 \
  X(pango_attr_list_unref) X(pango_attr_shape_new_with_data) X(pango_attr_underline_new)        \
  X(pango_cairo_context_set_font_options) X(pango_cairo_context_set_resolution)                 \
  X(pango_cairo_context_set_shape_renderer) X(pango_cairo_font_map_get_default)                 \
  X(pango_cairo_show_layout) X(pango_cairo_update_context) X(pango_context_get_metrics)         \
  X(pango_font_description_free) X(pango_font_description_new)                                  \
  X(pango_font_description_set_absolute_size) X(pango_font_description_set_family)              \
  X(pango_font_description_set_style) X(pango_font_description_set_weight)                      \
  X(pango_font_map_create_context) X(pango_font_metrics_get_ascent)                             \
  X(pango_font_metrics_get_descent) X(pango_font_metrics_unref) X(pango_layout_get_context)     \
  X(pango_layout_get_extents) X(pango_layout_new) X(pango_layout_set_alignment)                 \
  X(pango_layout_set_attributes) X(pango_layout_set_font_description) X(pango_layout_set_text)  \
  X(pango_layout_set_width) X(pango_layout_set_wrap) X(pango_layout_xy_to_index)               

struct DrawingLibrary {
#define QV_DRAWING_POINTER(name) decltype(&::name) name = nullptr;
  QV_DRAWING_FUNCTIONS(QV_DRAWING_POINTER)
#undef QV_DRAWING_POINTER
};

// Loaded once for the process on the first call, never unloaded. A library or function that is
// missing ends the process with the reason and status 127, as a linked library missing at start
// would: nothing can be drawn without them.
const DrawingLibrary& Drawing();

}  // namespace Platform::UI
