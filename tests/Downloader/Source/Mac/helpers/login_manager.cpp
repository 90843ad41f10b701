// A stand-in for the login manager, for tests: owns its bus name on the bus of
// DBUS_SYSTEM_BUS_ADDRESS and answers for one session: GetSessionByPID names it, and its
// properties IdleHint and IdleSinceHintMonotonic say what the arguments say
// ("login_manager <idle 0|1> <idle for ms>"). "ready" once the name is owned; SIGTERM ends it.
#include <gio/gio.h>
#include <glib-unix.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

const char kManager[] =
    "<node><interface name='org.freedesktop.login1.Manager'>"
    "<method name='GetSessionByPID'><arg type='u' direction='in'/><arg type='o' direction='out'/></method>"
    "</interface></node>";
const char kSession[] =
    "<node><interface name='org.freedesktop.login1.Session'>"
    "<property name='IdleHint' type='b' access='read'/>"
    "<property name='IdleSinceHintMonotonic' type='t' access='read'/>"
    "</interface></node>";
const char kSessionPath[] = "/org/freedesktop/login1/session/_31";

bool gIdle = false;
guint64 gIdleSince = 0;

void CallManager(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
                 GDBusMethodInvocation* invocation, gpointer) {
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", kSessionPath));
}

GVariant* SessionProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
                          gpointer) {
  if (g_strcmp0(name, "IdleHint") == 0) return g_variant_new_boolean(gIdle);
  return g_variant_new_uint64(gIdleSince);
}

const GDBusInterfaceVTable kManagerTable = {CallManager, nullptr, nullptr, {nullptr}};
const GDBusInterfaceVTable kSessionTable = {nullptr, SessionProperty, nullptr, {nullptr}};

gboolean Terminate(gpointer loop) {
  g_main_loop_quit(static_cast<GMainLoop*>(loop));
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  const char* address = g_getenv("DBUS_SYSTEM_BUS_ADDRESS");
  if (address == nullptr || argc < 3) return 2;
  gIdle = std::atoi(argv[1]) != 0;
  timespec now {};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const guint64 nowMicroseconds = static_cast<guint64>(now.tv_sec) * 1000000u + static_cast<guint64>(now.tv_nsec) / 1000u;
  gIdleSince = nowMicroseconds - static_cast<guint64>(std::atoll(argv[2])) * 1000u;
  GError* error = nullptr;
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (bus == nullptr) return 3;
  GDBusNodeInfo* manager = g_dbus_node_info_new_for_xml(kManager, nullptr);
  GDBusNodeInfo* session = g_dbus_node_info_new_for_xml(kSession, nullptr);
  g_dbus_connection_register_object(bus, "/org/freedesktop/login1", manager->interfaces[0], &kManagerTable, nullptr,
                                    nullptr, nullptr);
  g_dbus_connection_register_object(bus, kSessionPath, session->interfaces[0], &kSessionTable, nullptr, nullptr,
                                    nullptr);
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", "org.freedesktop.login1", 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000,
      nullptr, &error);
  guint32 result = 0;
  if (reply != nullptr) {
    g_variant_get(reply, "(u)", &result);
    g_variant_unref(reply);
  }
  if (result != 1) return 4;
  std::printf("ready\n");
  std::fflush(stdout);
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_unix_signal_add(SIGTERM, Terminate, loop);
  g_main_loop_run(loop);
  g_main_loop_unref(loop);
  g_dbus_node_info_unref(manager);
  g_dbus_node_info_unref(session);
  g_object_unref(bus);
  return 0;
}
