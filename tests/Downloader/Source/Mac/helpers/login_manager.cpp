// A stand-in for the login manager, for tests: owns its bus name on the bus of
// DBUS_SYSTEM_BUS_ADDRESS and answers for one session: GetSessionByPID names it, and its
// properties IdleHint and IdleSinceHintMonotonic say what the arguments say
// ("login_manager <idle 0|1> <idle for ms>"). "ready" once the name is owned; SIGTERM ends it.
#include <cstdlib>
#include <ctime>

#include "support/BusStandIn.h"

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
// Microseconds on the monotonic clock, the unit and clock main computes it in. Both globals are
// set before the connection is opened, so a property read cannot find them half set.
guint64 gIdleSince = 0;

void CallManager(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
                 GDBusMethodInvocation* invocation, gpointer) {
  // The PID is not looked at: every caller gets the one session path, wrapped in a tuple as the
  // method's single out argument.
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", kSessionPath));
}

GVariant* SessionProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
                          gpointer) {
  // The XML declares two properties, so a name other than IdleHint can only be the idle time.
  if (g_strcmp0(name, "IdleHint") == 0) return g_variant_new_boolean(gIdle);
  return g_variant_new_uint64(gIdleSince);
}

const GDBusInterfaceVTable kManagerTable = {CallManager, nullptr, nullptr, {nullptr}};
const GDBusInterfaceVTable kSessionTable = {nullptr, SessionProperty, nullptr, {nullptr}};

}  // namespace

int main(int argc, char** argv) {
  // The exit code tells how far the start got: 2 for too few arguments, 3 for no bus, 4 for a name
  // not obtained.
  if (argc < 3) return 2;
  gIdle = std::atoi(argv[1]) != 0;
  timespec now {};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const guint64 nowMicroseconds = static_cast<guint64>(now.tv_sec) * 1000000u + static_cast<guint64>(now.tv_nsec) / 1000u;
  // With the clock at 50 s and an argument of 2000 ms, this is 50000000 - 2000000 = 48000000.
  gIdleSince = nowMicroseconds - static_cast<guint64>(std::atoll(argv[2])) * 1000u;
  GDBusConnection* bus = QuorvaneTest::ConnectToBus("DBUS_SYSTEM_BUS_ADDRESS");
  if (bus == nullptr) return 3;
  GDBusNodeInfo* manager = g_dbus_node_info_new_for_xml(kManager, nullptr);
  GDBusNodeInfo* session = g_dbus_node_info_new_for_xml(kSession, nullptr);
  // Both objects are registered before the name is requested, so a client that sees the name
  // already finds them.
  g_dbus_connection_register_object(bus, "/org/freedesktop/login1", manager->interfaces[0], &kManagerTable, nullptr,
                                    nullptr, nullptr);
  g_dbus_connection_register_object(bus, kSessionPath, session->interfaces[0], &kSessionTable, nullptr, nullptr,
                                    nullptr);
  if (!QuorvaneTest::OwnBusName(bus, "org.freedesktop.login1")) return 4;
  QuorvaneTest::ServeUntilTerminated();
  g_dbus_node_info_unref(manager);
  g_dbus_node_info_unref(session);
  g_object_unref(bus);
  return 0;
}
