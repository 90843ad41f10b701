// Desktop notifications through the freedesktop notification service on the session bus. The
// service is used only when it already runs: nothing is started on its behalf, and without a
// session bus there is no service. Any thread.
#pragma once

#include <string>

namespace Platform::Notification {

// The session bus's address: DBUS_SESSION_BUS_ADDRESS without its entries that would launch a
// bus, else the per-user bus socket under XDG_RUNTIME_DIR when it exists; empty when there is
// none.
std::string SessionBusAddress();

// Whether the notification service has an owner on the session bus now.
bool IsServiceRunning();

// Shows a notification from the application with the summary and body (UTF-8); the icon is a
// file path or empty. False when the service does not run or refused it.
bool Post(const std::string& application, const std::string& summary, const std::string& body,
          const std::string& iconPath);

}  // namespace Platform::Notification
