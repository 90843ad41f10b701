/*
 * Tells how long the user has given no input. The X screen saver extension is asked first; only if
 * it gives no answer is the login service asked over the system bus. Each source keeps one
 * long-lived connection in globals under its own mutex and replaces it on a later question once it
 * is lost or its address changes. The X error handlers run inside Xlib calls and only mark the
 * connection as broken; closing it is left to the next question.
 */
#include "Platform/Idle/InputIdle.h"

#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>
#include <dlfcn.h>
#include <gio/gio.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>

namespace Platform {

namespace {

// The X libraries are loaded on first use, so a machine without them (or without a display)
// runs the program all the same.
struct ScreenSaverLibrary {
  // decltype takes just the function types from the headers, so the pointers create no link-time
  // need for the X libraries.
  decltype(&XOpenDisplay) openDisplay = nullptr;
  decltype(&XCloseDisplay) closeDisplay = nullptr;
  decltype(&XDefaultRootWindow) defaultRootWindow = nullptr;
  decltype(&XFree) free = nullptr;
  decltype(&XScreenSaverQueryExtension) queryExtension = nullptr;
  decltype(&XScreenSaverAllocInfo) allocInfo = nullptr;
  decltype(&XScreenSaverQueryInfo) queryInfo = nullptr;
  decltype(&XSetIOErrorExitHandler) setExitHandler = nullptr;
  decltype(&XSetIOErrorHandler) setErrorHandler = nullptr;
  // True only when every pointer above is bound, so it must be checked before any of them is
  // called.
  bool loaded = false;
};

template <typename Function>
bool Bind(void* library, const char* name, Function* out) {
  *out = reinterpret_cast<Function>(dlsym(library, name));
  return *out != nullptr;
}

const ScreenSaverLibrary& LoadScreenSaver() {
  // A local static is initialised once, even with several threads calling. A failed load is
  // remembered as well and not tried again.
  static const ScreenSaverLibrary library = [] {
    ScreenSaverLibrary found;
    void* x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    void* xss = x11 != nullptr ? dlopen("libXss.so.1", RTLD_NOW | RTLD_LOCAL) : nullptr;
    // Also reached when libX11 is missing; loaded is still false then.
    if (xss == nullptr) return found;
    found.loaded = Bind(x11, "XOpenDisplay", &found.openDisplay) && Bind(x11, "XCloseDisplay", &found.closeDisplay) &&
                   Bind(x11, "XDefaultRootWindow", &found.defaultRootWindow) && Bind(x11, "XFree", &found.free) &&
                   Bind(x11, "XSetIOErrorExitHandler", &found.setExitHandler) &&
                   Bind(x11, "XSetIOErrorHandler", &found.setErrorHandler) &&
                   Bind(xss, "XScreenSaverQueryExtension", &found.queryExtension) &&
                   Bind(xss, "XScreenSaverAllocInfo", &found.allocInfo) &&
                   Bind(xss, "XScreenSaverQueryInfo", &found.queryInfo);
    // The libraries stay loaded for the life of the process.
    return found;
  }();
  return library;
}

// One connection for the life of the process: opening a connection counts as activity on some
// X servers, so a connection per question would keep the user "active" for ever. A server that
// goes away marks the connection broken (instead of ending the process) and the next question
// opens a new one.
std::mutex gDisplayMutex;
std::atomic<Display*> gDisplay{nullptr};  // written under gDisplayMutex; read by the error handler too
// The DISPLAY value the open connection belongs to.
std::string gDisplayName;
std::atomic<bool> gDisplayBroken{false};

// Set once, when OnIoError is installed.
XIOErrorHandler gPreviousErrorHandler = nullptr;

// Xlib ends the process after a lost connection unless the display has its own exit handler. This
// one returns, so the process lives on.
void OnDisplayLost(Display*, void*) { gDisplayBroken = true; }

// Xlib's handler is one for the process: ours lets only our own connection fail quietly and
// hands every other one to the handler that was there before (which ends the process).
int OnIoError(Display* display) {
  if (display != nullptr && display == gDisplay) {
    gDisplayBroken = true;
    return 0;
  }
  return gPreviousErrorHandler != nullptr ? gPreviousErrorHandler(display) : 0;
}

// The caller must hold gDisplayMutex. If DISPLAY changes from ":0" to ":1", the old connection is
// closed and a new one opened; with the same name and no break, the existing one is returned.
Display* IdleDisplay(const ScreenSaverLibrary& x, const char* name) {
  if (gDisplay != nullptr && (gDisplayBroken || gDisplayName != name)) {
    x.closeDisplay(gDisplay.load());
    gDisplay = nullptr;
  }
  if (gDisplay == nullptr) {
    // Cleared before opening, so the mark left by the old connection does not condemn the new one.
    gDisplayBroken = false;
    gDisplay = x.openDisplay(name);
    if (gDisplay == nullptr) return nullptr;
    static std::once_flag installed;
    // Installed only once: a second call would return OnIoError itself as the previous handler,
    // and it would then call itself without end.
    std::call_once(installed, [&x] { gPreviousErrorHandler = x.setErrorHandler(OnIoError); });
    // Unlike the error handler, the exit handler belongs to one display, so each new connection
    // needs it again.
    x.setExitHandler(gDisplay.load(), OnDisplayLost, nullptr);
    gDisplayName = name;
  }
  return gDisplay.load();
}

bool ScreenSaverIdle(uint64_t* milliseconds) {
  const char* display = std::getenv("DISPLAY");
  // Without a display the libraries are not even loaded, and the caller turns to the login
  // service.
  if (display == nullptr || display[0] == '\0') return false;
  const ScreenSaverLibrary& x = LoadScreenSaver();
  if (!x.loaded) return false;
  std::lock_guard<std::mutex> lock(gDisplayMutex);
  Display* connection = IdleDisplay(x, display);
  if (connection == nullptr) return false;
  bool answered = false;
  int eventBase = 0;
  int errorBase = 0;
  if (x.queryExtension(connection, &eventBase, &errorBase)) {
    XScreenSaverInfo* info = x.allocInfo();
    if (info != nullptr) {
      // The connection can be lost during the query itself, so the flag is read after it and a
      // broken connection counts as no answer.
      if (x.queryInfo(connection, x.defaultRootWindow(connection), info) != 0 && !gDisplayBroken) {
        *milliseconds = info->idle;
        answered = true;
      }
      x.free(info);
    }
  }
  return answered;
}

constexpr const char* kLoginService = "org.freedesktop.login1";
// Applies to each call. LoginSessionIdle makes up to three, so a silent service can hold it for
// about three seconds.
constexpr int kLoginTimeoutMs = 1000;

// An empty variable counts as unset, and the standard socket path is used.
std::string SystemBusAddress() {
  const char* address = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
  if (address != nullptr && address[0] != '\0') return address;
  return "unix:path=/run/dbus/system_bus_socket";
}

// A private connection to the system bus, kept while it stays open at the same address.
std::mutex gBusMutex;
GDBusConnection* gBus = nullptr;
std::string gBusAddress;

// The caller must hold gBusMutex. The returned connection still belongs to gBus, so callers must
// not release it.
GDBusConnection* SystemBus() {
  const std::string address = SystemBusAddress();
  if (gBus != nullptr && !g_dbus_connection_is_closed(gBus) && address == gBusAddress) return gBus;
  if (gBus != nullptr) {
    g_dbus_connection_close_sync(gBus, nullptr, nullptr);
    g_object_unref(gBus);
  }
  // Stored before the attempt; if that fails, gBus is null and the next question tries again.
  gBusAddress = address;
  GError* error = nullptr;
  gBus = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (error != nullptr) g_error_free(error);
  // A closed bus must not end the process; the check at the top notices it on the next question.
  if (gBus != nullptr) g_dbus_connection_set_exit_on_close(gBus, FALSE);
  return gBus;
}

// Returns null on failure or timeout, and the error details are dropped. The caller must release a
// reply. The call takes over the floating arguments, so they need no release.
GVariant* Call(GDBusConnection* bus, const char* path, const char* interface, const char* method, GVariant* arguments,
               const GVariantType* replyType) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(bus, kLoginService, path, interface, method, arguments, replyType,
                                                G_DBUS_CALL_FLAGS_NONE, kLoginTimeoutMs, nullptr, &error);
  if (error != nullptr) g_error_free(error);
  return reply;
}

GVariant* SessionProperty(GDBusConnection* bus, const char* path, const char* name) {
  GVariant* reply = Call(bus, path, "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", "org.freedesktop.login1.Session", name), G_VARIANT_TYPE("(v)"));
  if (reply == nullptr) return nullptr;
  GVariant* value = nullptr;
  // Get wraps the property in a variant. Unpacking gives a reference of its own, so the value
  // outlives the reply and the caller must release it.
  g_variant_get(reply, "(v)", &value);
  g_variant_unref(reply);
  return value;
}

bool LoginSessionIdle(uint64_t* milliseconds) {
  std::lock_guard<std::mutex> lock(gBusMutex);
  GDBusConnection* bus = SystemBus();
  if (bus == nullptr) return false;
  // Kept as the path if the service knows no session for this process.
  std::string path = "/org/freedesktop/login1/session/auto";
  if (GVariant* reply = Call(bus, "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "GetSessionByPID",
                             g_variant_new("(u)", static_cast<guint32>(getpid())), G_VARIANT_TYPE("(o)"))) {
    const gchar* found = nullptr;
    // "&o" lends a pointer into the reply, so the text is copied to path before the reply is
    // released.
    g_variant_get(reply, "(&o)", &found);
    path = found;
    g_variant_unref(reply);
  }
  GVariant* hint = SessionProperty(bus, path.c_str(), "IdleHint");
  // The type is checked first because g_variant_get_boolean accepts nothing but a boolean.
  if (hint == nullptr || !g_variant_is_of_type(hint, G_VARIANT_TYPE_BOOLEAN)) {
    if (hint != nullptr) g_variant_unref(hint);
    return false;
  }
  const bool idle = g_variant_get_boolean(hint) != FALSE;
  g_variant_unref(hint);
  if (!idle) {
    *milliseconds = 0;
    // A session that is not idle is a full answer of 0, and the start time is not asked for.
    return true;
  }
  GVariant* since = SessionProperty(bus, path.c_str(), "IdleSinceHintMonotonic");
  if (since == nullptr || !g_variant_is_of_type(since, G_VARIANT_TYPE_UINT64)) {
    if (since != nullptr) g_variant_unref(since);
    return false;
  }
  const uint64_t sinceMicroseconds = g_variant_get_uint64(since);
  g_variant_unref(since);
  timespec now {};
  // The property counts on the monotonic clock, so the same clock must be read here. A now of
  // 12500000 µs and a start of 2500000 µs give 10000 ms; a start that is not in the past gives 0
  // instead of wrapping around.
  clock_gettime(CLOCK_MONOTONIC, &now);
  const uint64_t nowMicroseconds = static_cast<uint64_t>(now.tv_sec) * 1000000u + static_cast<uint64_t>(now.tv_nsec) / 1000u;
  *milliseconds = nowMicroseconds > sinceMicroseconds ? (nowMicroseconds - sinceMicroseconds) / 1000u : 0;
  return true;
}

}  // namespace

// On failure the caller's milliseconds stay untouched, while a source that was passed in is set to
// kNone. A null source is allowed.
bool GetInputIdleMilliseconds(uint64_t* milliseconds, InputIdleSource* source) {
  InputIdleSource answered = InputIdleSource::kNone;
  uint64_t value = 0;
  if (ScreenSaverIdle(&value)) {
    answered = InputIdleSource::kScreenSaver;
  } else if (LoginSessionIdle(&value)) {
    answered = InputIdleSource::kLoginSession;
  }
  if (source != nullptr) *source = answered;
  if (answered == InputIdleSource::kNone) return false;
  *milliseconds = value;
  return true;
}

}  // namespace Platform
