// What the stand-in services of the tests share on a D-Bus of the test's own: the connection to
// the bus at the address in an environment variable, the service's well-known name taken as its
// primary owner, then "ready" on standard output and the main loop until SIGTERM.
#pragma once

#include <gio/gio.h>
#include <glib-unix.h>

#include <csignal>
#include <cstdio>

namespace QuorvaneTest {

// Null when the variable is not set or the bus cannot be reached.
inline GDBusConnection* ConnectToBus(const char* addressVariable) {
  const char* address = g_getenv(addressVariable);
  if (address == nullptr) return nullptr;
  GError* error = nullptr;
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (error != nullptr) g_error_free(error);
  return bus;
}

// False when the name is held by another or the bus did not answer.
inline bool OwnBusName(GDBusConnection* bus, const char* name) {
  constexpr guint32 kDoNotQueue = 4, kPrimaryOwner = 1;
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "RequestName",
                                                g_variant_new("(su)", name, kDoNotQueue), G_VARIANT_TYPE("(u)"),
                                                G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  guint32 result = 0;
  if (reply != nullptr) {
    g_variant_get(reply, "(u)", &result);
    g_variant_unref(reply);
  }
  if (error != nullptr) g_error_free(error);
  return result == kPrimaryOwner;
}

// Says "ready" and serves the bus until SIGTERM.
inline void ServeUntilTerminated() {
  std::printf("ready\n");
  std::fflush(stdout);
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_unix_signal_add(
      SIGTERM,
      [](gpointer data) {
        g_main_loop_quit(static_cast<GMainLoop*>(data));
        return gboolean(G_SOURCE_REMOVE);
      },
      loop);
  g_main_loop_run(loop);
  g_main_loop_unref(loop);
}

}  // namespace QuorvaneTest
