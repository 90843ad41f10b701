// A stand-in for the desktop's file manager, for tests: owns org.freedesktop.FileManager1 on the
// session bus of DBUS_SESSION_BUS_ADDRESS and reports every ShowItems call on standard output,
// one line per URI: "show <uri>". "ready" once the name is owned; SIGTERM ends it.
#include <cstdio>

#include "support/BusStandIn.h"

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

}  // namespace

int main() {
  GDBusConnection* bus = QuorvaneTest::ConnectToBus("DBUS_SESSION_BUS_ADDRESS");
  if (bus == nullptr) return 3;
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kInterface, nullptr);
  g_dbus_connection_register_object(bus, "/org/freedesktop/FileManager1", node->interfaces[0], &kTable, nullptr,
                                    nullptr, nullptr);
  if (!QuorvaneTest::OwnBusName(bus, "org.freedesktop.FileManager1")) return 4;
  QuorvaneTest::ServeUntilTerminated();
  g_dbus_node_info_unref(node);
  g_object_unref(bus);
  return 0;
}
