// A stand-in for the desktop's notification service, for tests: owns its bus name on the session
// bus of DBUS_SESSION_BUS_ADDRESS and reports every notification it is asked to show on standard
// output, one line each: "notify" and its texts in hexadecimal (app, icon, summary, body), so
// that any byte can be checked. "ready" once the name is owned; SIGTERM ends it.
#include <cstdio>
#include <string>

#include "support/BusStandIn.h"

namespace {

const char kInterface[] =
    "<node><interface name='org.freedesktop.Notifications'>"
    "<method name='Notify'><arg type='s' direction='in'/><arg type='u' direction='in'/>"
    "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='as' direction='in'/><arg type='a{sv}' direction='in'/><arg type='i' direction='in'/>"
    "<arg type='u' direction='out'/></method>"
    "<method name='GetCapabilities'><arg type='as' direction='out'/></method>"
    "</interface></node>";

std::string Hex(const char* text) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p) {
    out += kDigits[*p >> 4];
    out += kDigits[*p & 15];
  }
  return out.empty() ? "-" : out;
}

guint32 gNext = 1;

void Call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* parameters,
          GDBusMethodInvocation* invocation, gpointer) {
  if (g_strcmp0(method, "Notify") == 0) {
    const gchar *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
    guint32 replaces = 0;
    gint32 timeout = 0;
    GVariantIter* actions = nullptr;
    GVariantIter* hints = nullptr;
    g_variant_get(parameters, "(&su&s&s&sasa{sv}i)", &app, &replaces, &icon, &summary, &body, &actions, &hints, &timeout);
    std::printf("notify app=%s icon=%s summary=%s body=%s replaces=%u timeout=%d\n", Hex(app).c_str(), Hex(icon).c_str(),
                Hex(summary).c_str(), Hex(body).c_str(), replaces, timeout);
    std::fflush(stdout);
    g_variant_iter_free(actions);
    g_variant_iter_free(hints);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", gNext++));
  } else {
    GVariantBuilder none;
    g_variant_builder_init(&none, G_VARIANT_TYPE("as"));
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(as)", &none));
  }
}

const GDBusInterfaceVTable kTable = {Call, nullptr, nullptr, {nullptr}};

}  // namespace

int main() {
  GDBusConnection* bus = QuorvaneTest::ConnectToBus("DBUS_SESSION_BUS_ADDRESS");
  if (bus == nullptr) return 3;
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kInterface, nullptr);
  g_dbus_connection_register_object(bus, "/org/freedesktop/Notifications", node->interfaces[0], &kTable, nullptr,
                                    nullptr, nullptr);
  if (!QuorvaneTest::OwnBusName(bus, "org.freedesktop.Notifications")) return 4;
  QuorvaneTest::ServeUntilTerminated();
  g_dbus_node_info_unref(node);
  g_object_unref(bus);
  return 0;
}
