/*
 * Binds the UPnP client library's functions at run time. Load opens the library and looks up the
 * functions by name, and LoadMiniUpnpLibrary keeps that one result and returns null unless it is
 * complete.
 */
#include "Upnp/MiniUpnpLibrary.h"

#include <dlfcn.h>

#include <cstdio>

namespace Downloader {

namespace {

constexpr char kLibrary[] = "libminiupnpc.so.17";

struct Loaded {
  MiniUpnpLibrary library;
  bool complete = false;
};

Loaded Load() {
  Loaded loaded;
  void* handle = dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* reason = dlerror();
    std::fprintf(stderr, "the UPnP client library cannot be loaded: %s\n", reason != nullptr ? reason : kLibrary);
    return loaded;
  }
  // Remembers the first name not found, for the message below.
  const char* missing = nullptr;
#define QV_MINIUPNP_LOAD(name)                                                        \
  loaded.library.name = reinterpret_cast<decltype(&::name)>(dlsym(handle, #name));   \
  if (loaded.library.name == nullptr && missing == nullptr) missing = #name;
  QV_MINIUPNP_FUNCTIONS(QV_MINIUPNP_LOAD)
#undef QV_MINIUPNP_LOAD
  if (missing != nullptr) {
    std::fprintf(stderr, "the UPnP client library %s lacks %s\n", kLibrary, missing);
    return loaded;
  }
  loaded.complete = true;
  return loaded;
}

}  // namespace

const MiniUpnpLibrary* LoadMiniUpnpLibrary() {
  // A local static is initialised once even when threads call together, so a failed load is not
  // tried again.
  static const Loaded loaded = Load();
  return loaded.complete ? &loaded.library : nullptr;
}

}  // namespace Downloader
