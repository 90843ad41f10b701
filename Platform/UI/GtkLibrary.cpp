/*
 * Looks up the functions listed in QV_GTK_FUNCTIONS and hands out the filled table, or null with
 * the reason.
 */
#include "GtkLibrary.h"

#include "LibraryFunctions.h"

namespace Platform::UI {

namespace {

struct Loaded {
  GtkLibrary library;
  std::string error;  // empty when every function was found
};

Loaded Load() {
  Loaded loaded;
  LibraryFunctions functions("libgtk-3.so.0", "the window toolkit");
#define QV_GTK_LOAD(name) functions.Find(loaded.library.name, #name);
  QV_GTK_FUNCTIONS(QV_GTK_LOAD)
#undef QV_GTK_LOAD
  loaded.error = functions.Error();
  return loaded;
}

}  // namespace

const GtkLibrary* LoadGtkLibrary(std::string* error) {
  // A failure is kept as well: later calls report the same error without trying to load again.
  static const Loaded loaded = Load();
  if (!loaded.error.empty()) {
    if (error != nullptr) *error = loaded.error;
    return nullptr;
  }
  return &loaded.library;
}

}  // namespace Platform::UI
