// The window toolkit's functions, taken from its library when the display back end starts instead
// of linked: a program that shows no window (a run without a display, --help) never maps the
// toolkit nor the dozens of libraries behind it, which cost more than the rest of its start.
// GLib and its object system are linked as usual (the drawing and picture libraries need them).
// The toolkit's type-checking casts call its type functions, so its objects are cast plainly.
#pragma once

#include <gtk/gtk.h>

#include <string>

namespace Platform::UI {

#define QV_GTK_FUNCTIONS(X)                                                                  \
  X(gdk_cursor_new_from_name) X(gdk_display_beep) X(gdk_display_get_default)                 \
  X(gdk_display_get_monitor) X(gdk_display_get_primary_monitor) X(gdk_keyval_to_unicode)     \
  X(gdk_monitor_get_geometry) X(gdk_pixbuf_get_from_surface) X(gdk_set_allowed_backends)     \
  X(gdk_window_set_cursor) X(gtk_container_add) X(gtk_drawing_area_new)                      \
  X(gtk_file_chooser_dialog_new) X(gtk_file_chooser_get_filename)                            \
  X(gtk_file_chooser_set_create_folders) X(gtk_file_chooser_set_current_folder)              \
  X(gtk_file_chooser_set_current_name) X(gtk_file_chooser_set_do_overwrite_confirmation)     \
  X(gtk_init_check) X(gtk_widget_add_events) X(gtk_widget_destroy) X(gtk_widget_get_visible) \
  X(gtk_widget_get_window) X(gtk_widget_grab_focus) X(gtk_widget_hide)                       \
  X(gtk_widget_queue_draw_area) X(gtk_widget_set_size_request) X(gtk_widget_show_all)        \
  X(gtk_window_deiconify) X(gtk_window_iconify) X(gtk_window_move) X(gtk_window_new)         \
  X(gtk_window_present) X(gtk_window_resize) X(gtk_window_set_accept_focus)                  \
  X(gtk_window_set_decorated) X(gtk_window_set_default_icon) X(gtk_window_set_icon)          \
  X(gtk_window_set_modal) X(gtk_window_set_resizable) X(gtk_window_set_skip_taskbar_hint)    \
  X(gtk_window_set_title) X(gtk_window_set_transient_for) X(gtk_window_set_type_hint)        \
  X(gtk_window_set_urgency_hint) X(gtk_box_new) X(gtk_box_pack_start) X(gtk_box_reorder_child)      \
  X(gtk_fixed_new) X(gtk_fixed_put) X(gtk_fixed_move) X(gtk_menu_bar_new) X(gtk_menu_new)    \
  X(gtk_menu_item_new_with_label) X(gtk_menu_item_set_submenu) X(gtk_menu_item_set_label)    \
  X(gtk_menu_shell_append) X(gtk_widget_set_sensitive) X(gtk_widget_show) X(gtk_bin_get_child) \
  X(gtk_accel_label_set_accel) X(gtk_widget_get_preferred_height) X(gdk_unicode_to_keyval)

struct GtkLibrary {
#define QV_GTK_POINTER(name) decltype(&::name) name = nullptr;
  QV_GTK_FUNCTIONS(QV_GTK_POINTER)
#undef QV_GTK_POINTER
};

// Loaded once for the process on the first call, never unloaded; null, with the reason in *error,
// when the library or one of its functions is missing.
const GtkLibrary* LoadGtkLibrary(std::string* error);

template <typename To>
To* GtkCast(GtkWidget* widget) {
  return reinterpret_cast<To*>(widget);
}

}  // namespace Platform::UI
