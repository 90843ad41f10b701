#include "DrawingLibrary.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <iterator>

namespace Platform::UI {

namespace {

// The text layout's cairo library brings the drawing and layout libraries with it.
constexpr const char* kLibraries[] = {"libpangocairo-1.0.so.0", "libgdk_pixbuf-2.0.so.0"};

[[noreturn]] void Fail(const char* what, const char* detail) {
  std::fprintf(stderr, "the drawing libraries cannot be loaded: %s%s\n", what, detail);
  _exit(127);
}

DrawingLibrary Load() {
  void* handles[std::size(kLibraries)];
  for (size_t i = 0; i < std::size(kLibraries); ++i) {
    // Global, as if linked: the picture loaders and the toolkit expect these symbols.
    handles[i] = dlopen(kLibraries[i], RTLD_NOW | RTLD_GLOBAL);
    if (handles[i] == nullptr) {
      const char* reason = dlerror();
      Fail(reason != nullptr ? reason : kLibraries[i], "");
    }
  }
  DrawingLibrary library;
  // A handle finds the symbols of its library and of those it depends on.
  auto find = [&handles](const char* name) -> void* {
    for (void* handle : handles) {
      if (void* symbol = dlsym(handle, name)) return symbol;
    }
    Fail("no function ", name);
  };
#define QV_DRAWING_LOAD(name) library.name = reinterpret_cast<decltype(&::name)>(find(#name));
  QV_DRAWING_FUNCTIONS(QV_DRAWING_LOAD)
#undef QV_DRAWING_LOAD
  return library;
}

}  // namespace

const DrawingLibrary& Drawing() {
  static const DrawingLibrary library = Load();
  return library;
}

}  // namespace Platform::UI
