#include "WebEngineLibrary.h"

#include "LibraryFunctions.h"

namespace Platform::UI {

namespace {

struct Loaded {
  WebEngineLibrary library;
  std::string error;  // empty when every function was found
};

Loaded Load() {
  Loaded loaded;
  // Its handle also finds the functions of the script engine it depends on.
  LibraryFunctions functions("libwebkit2gtk-4.1.so.0", "the HTML engine");
#define QV_WEB_ENGINE_LOAD(name) functions.Find(loaded.library.name, #name);
  QV_WEB_ENGINE_FUNCTIONS(QV_WEB_ENGINE_LOAD)
#undef QV_WEB_ENGINE_LOAD
  loaded.error = functions.Error();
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
