// A stand-in for the desktop's file manager, for tests: owns org.freedesktop.FileManager1 on the
// session bus of DBUS_SESSION_BUS_ADDRESS and reports every ShowItems call on standard output,
// one line per URI: "show <uri>". "ready" once the name is owned; SIGTERM ends it.
#include <gio/gio.h>
#include <glib-unix.h>

#include <csignal>
#include <cstdio>

namespace {

const char kInterface[] =
    "<node><interface name='org.freedesktop.FileManager1'>"
    "<method name='ShowItems'><arg type='as' direction='in'/><arg type='s' direction='in'/></method>"
    "</interface></node>";

void Call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* parameters,
          GDBusMethodInvocation* invocation, gpointer) {
  if (g_strcmp0(method, "ShowItems") == 0) {
    GVariantIter* uris = nullptr;
    const gchar* startup = nullptr;
    g_variant_get(parameters, "(as&s)", &uris, &startup);
    for (const gchar* uri = nullptr; g_variant_iter_next(uris, "&s", &uri);) std::printf("show %s\n", uri);
    std::fflush(stdout);
    g_variant_iter_free(uris);
  }
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

const GDBusInterfaceVTable kTable = {Call, nullptr, nullptr, {nullptr}};

gboolean Terminate(gpointer loop) {
  g_main_loop_quit(static_cast<GMainLoop*>(loop));
  return G_SOURCE_REMOVE;
}

}  // namespace

int main() {
  const char* address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address == nullptr) return 2;
  GError* error = nullptr;
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (bus == nullptr) return 3;
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kInterface, nullptr);
  g_dbus_connection_register_object(bus, "/org/freedesktop/FileManager1", node->interfaces[0], &kTable, nullptr,
                                    nullptr, nullptr);
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", "org.freedesktop.FileManager1", 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000,
      nullptr, &error);
  guint32 result = 0;
  if (reply != nullptr) {
    g_variant_get(reply, "(u)", &result);
    g_variant_unref(reply);
  }
  if (result != 1) return 4;  // not the primary owner
  std::printf("ready\n");
  std::fflush(stdout);
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_unix_signal_add(SIGTERM, Terminate, loop);
  g_main_loop_run(loop);
  g_main_loop_unref(loop);
  g_dbus_node_info_unref(node);
  g_object_unref(bus);
  return 0;
}
