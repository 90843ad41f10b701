#include "WebEngineLibrary.h"

#include <dlfcn.h>

namespace Platform::UI {

namespace {

constexpr char kLibrary[] = "libwebkit2gtk-4.1.so.0";

struct Loaded {
  WebEngineLibrary library;
  std::string error;  // empty when every function was found
};

Loaded Load() {
  Loaded loaded;
  void* handle = dlopen(kLibrary, RTLD_NOW | RTLD_GLOBAL);
  if (handle == nullptr) {
    const char* reason = dlerror();
    loaded.error = std::string("the HTML engine cannot be loaded: ") + (reason != nullptr ? reason : kLibrary);
    return loaded;
  }
  // The handle also finds the functions of the script engine it depends on.
#define QV_WEB_ENGINE_LOAD(name)                                                             \
  loaded.library.name = reinterpret_cast<decltype(&::name)>(dlsym(handle, #name));           \
  if (loaded.library.name == nullptr && loaded.error.empty()) {                              \
    loaded.error = std::string("the HTML engine ") + kLibrary + " lacks " #name;              \
  }
  QV_WEB_ENGINE_FUNCTIONS(QV_WEB_ENGINE_LOAD)
#undef QV_WEB_ENGINE_LOAD
  return loaded;
}

}  // namespace

const WebEngineLibrary* LoadWebEngineLibrary(std::string* error) {
  static const Loaded loaded = Load();
  if (!loaded.error.empty()) {
    if (error != nullptr) *error = loaded.error;
    return nullptr;
  }
  return &loaded.library;
}

}  // namespace Platform::UI
