/*
 * Posts desktop notifications by calling the org.freedesktop.Notifications service on the session
 * bus through GIO. SessionBusAddress picks the address and Connect opens a private connection to
 * it. IsServiceRunning and Post each open one such connection, ask the bus through HasOwner
 * whether the service name is taken, and close the connection before they return. No state is kept
 * between calls, the bus calls block the calling thread, and a failure is reported only as false.
 */
#include "Platform/Notification/DesktopNotification.h"

#include <gio/gio.h>
#include <sys/stat.h>

#include <cstdlib>

namespace Platform::Notification {

namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
// Milliseconds allowed for each bus call. Post makes two, so an unresponsive bus can hold its
// caller for about 10 seconds.
constexpr int kTimeoutMs = 5000;

// A private connection to the session bus, never one that GIO would launch a bus for.
GDBusConnection* Connect() {
  const std::string address = SessionBusAddress();
  if (address.empty()) return nullptr;
  GError* error = nullptr;
  // The message bus flag makes GIO send the Hello call that a bus demands before any other. On
  // failure the connection is null and only the error needs freeing.
  GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (error != nullptr) g_error_free(error);
  return connection;
}

// The bus itself answers this, so asking does not start the service. A failed call counts as no
// owner.
bool HasOwner(GDBusConnection* connection) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", kService),
                                                G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, kTimeoutMs, nullptr, &error);
  if (error != nullptr) g_error_free(error);
  if (reply == nullptr) return false;
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned != FALSE;
}

void Close(GDBusConnection* connection) {
  g_dbus_connection_close_sync(connection, nullptr, nullptr);
  g_object_unref(connection);
}

// A file URI of the icon, its bytes escaped as a URI needs them.
std::string IconUri(const std::string& path) {
  if (path.empty()) return std::string();
  // A relative path gives null here, and the notification then carries an empty icon name.
  char* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  if (uri == nullptr) return std::string();
  std::string text(uri);
  g_free(uri);
  return text;
}

}  // namespace

std::string SessionBusAddress() {
  // The variable's entries in turn, without those that would launch a bus to connect to.
  std::string kept;
  if (const char* variable = std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
    const std::string address(variable);
    // For "autolaunch:;unix:path=/tmp/b" the first entry ends at 11 and is dropped, the second
    // starts at 12, and "unix:path=/tmp/b" is kept. If nothing is kept, the socket in the runtime
    // directory is tried instead.
    for (size_t start = 0; start <= address.size();) {
      size_t end = address.find(';', start);
      if (end == std::string::npos) end = address.size();
      const std::string entry = address.substr(start, end - start);
      if (!entry.empty() && entry.rfind("autolaunch:", 0) != 0) kept += (kept.empty() ? "" : ";") + entry;
      start = end + 1;
    }
    if (!kept.empty()) return kept;
  }
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || runtime[0] != '/') return std::string();
  const std::string socket = std::string(runtime) + "/bus";
  struct stat status {};
  if (stat(socket.c_str(), &status) != 0 || !S_ISSOCK(status.st_mode)) return std::string();
  // Commas and semicolons separate the parts of a bus address, so those in the path must be
  // escaped.
  gchar* escaped = g_dbus_address_escape_value(socket.c_str());
  std::string result = std::string("unix:path=") + escaped;
  g_free(escaped);
  return result;
}

bool IsServiceRunning() {
  GDBusConnection* connection = Connect();
  if (connection == nullptr) return false;
  const bool running = HasOwner(connection);
  Close(connection);
  return running;
}

bool Post(const std::string& application, const std::string& summary, const std::string& body,
          const std::string& iconPath) {
  GDBusConnection* connection = Connect();
  if (connection == nullptr) return false;
  bool posted = false;
  if (HasOwner(connection)) {
    // g_variant_new below uses up both builders, so they need no clearing, provided that nothing
    // returns between here and the call.
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&hints, "{sv}", "category", g_variant_new_string("transfer.complete"));
    const std::string icon = IconUri(iconPath);
    GError* error = nullptr;
    // Texts that are not UTF-8 would be refused by the bus: they go as the empty text.
    auto text = [](const std::string& value) { return g_utf8_validate(value.c_str(), -1, nullptr) ? value.c_str() : ""; };
    // The id 0 asks for a new notification instead of replacing one, and -1 leaves the display
    // time to the service. Should the service have gone since HasOwner, this call does not start
    // it.
    GVariant* reply = g_dbus_connection_call_sync(
        connection, kService, kPath, kService, "Notify",
        g_variant_new("(susssasa{sv}i)", text(application), 0u, icon.c_str(), text(summary), text(body), &actions, &hints,
                      -1),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, kTimeoutMs, nullptr, &error);
    if (error != nullptr) g_error_free(error);
    if (reply != nullptr) {
      posted = true;
      g_variant_unref(reply);
    }
  }
  Close(connection);
  return posted;
}

}  // namespace Platform::Notification
