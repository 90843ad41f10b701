#include "GtkLibrary.h"

#include <dlfcn.h>

namespace Platform::UI {

namespace {

constexpr char kLibrary[] = "libgtk-3.so.0";

struct Loaded {
  GtkLibrary library;
  std::string error;  // empty when every function was found
};

Loaded Load() {
  Loaded loaded;
  // Global, as if linked: the toolkit's own modules (input methods, themes) expect its symbols.
  void* handle = dlopen(kLibrary, RTLD_NOW | RTLD_GLOBAL);
  if (handle == nullptr) {
    const char* reason = dlerror();
    loaded.error = std::string("the window toolkit cannot be loaded: ") + (reason != nullptr ? reason : kLibrary);
    return loaded;
  }
#define QV_GTK_LOAD(name)                                                                             \
  loaded.library.name = reinterpret_cast<decltype(&::name)>(dlsym(handle, #name));                    \
  if (loaded.library.name == nullptr && loaded.error.empty()) {                                       \
    loaded.error = std::string("the window toolkit ") + kLibrary + " lacks " #name;                    \
  }
  QV_GTK_FUNCTIONS(QV_GTK_LOAD)
#undef QV_GTK_LOAD
  return loaded;
}

}  // namespace

const GtkLibrary* LoadGtkLibrary(std::string* error) {
  static const Loaded loaded = Load();
  if (!loaded.error.empty()) {
    if (error != nullptr) *error = loaded.error;
    return nullptr;
  }
  return &loaded.library;
}

}  // namespace Platform::UI
