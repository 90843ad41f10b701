// A library opened at run time and the functions taken from it, for the loaders of the window
// toolkit and the HTML engine. The first failure is kept, with what failed.
#pragma once

#include <dlfcn.h>

#include <string>

namespace Platform::UI {

class LibraryFunctions {
 public:
  // what: the library's role in the messages ("the window toolkit").
  LibraryFunctions(const char* library, const char* what) : library_(library), what_(what) {
    // Global, as if linked: the toolkit's own modules (input methods, themes) expect its symbols.
    handle_ = dlopen(library, RTLD_NOW | RTLD_GLOBAL);
    if (handle_ == nullptr) {
      const char* reason = dlerror();
      error_ = std::string(what) + " cannot be loaded: " + (reason != nullptr ? reason : library);
    }
  }

  // The handle also finds the functions of the libraries it depends on.
  template <typename Function>
  void Find(Function& pointer, const char* name) {
    if (handle_ == nullptr) return;
    pointer = reinterpret_cast<Function>(dlsym(handle_, name));
    if (pointer == nullptr && error_.empty()) error_ = std::string(what_) + " " + library_ + " lacks " + name;
  }

  // Empty when the library and every function asked for were found.
  const std::string& Error() const { return error_; }

 private:
  const char* library_;
  const char* what_;
  void* handle_ = nullptr;
  std::string error_;
};

}  // namespace Platform::UI
