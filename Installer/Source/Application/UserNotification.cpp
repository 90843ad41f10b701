/*
 * Tells the user about something through a desktop notification, and asks for attention when an
 * interface has registered itself with SetUserAttention. NotifyUser posts directly when none is
 * registered, and otherwise moves the work to the main thread.
 */
#include "Application/UserNotification.h"

#include <atomic>
#include <string>

#include "Platform/Notification/DesktopNotification.h"
#include "Platform/RunLoop/RunLoop.h"
#include "Quorvane/Sys/File.h"
#include "Quorvane/Sys/System.h"

namespace {

std::atomic<UserAttention*> gAttention{nullptr};

// The notice itself, on the interface's thread when there is one.
void Notify(UserAttention* attention, const std::string& title, const std::string& message) {
  if (attention != nullptr) {
    // With the application in front, neither the attention request nor the notification is made.
    if (attention->IsFrontProcess()) return;
    attention->RequestAttention();
  }
  // Posts nothing when no notification service runs.
  Platform::Notification::Post(title, title, message, NotificationIconPath());
}

}  // namespace

void SetUserAttention(UserAttention* attention) { gAttention.store(attention); }

const char* NotificationIconPath() {
  // Looked up once, on first use; an empty result is kept as well. The static string keeps the
  // returned pointer valid after the call.
  static const std::string icon = [] {
    char bundle[1024];
    if (!Quorvane::System::GetBundlePath(bundle, sizeof bundle)) return std::string();
    const std::string path = std::string(bundle) + "/Contents/Resources/Icon.icns";
    return Quorvane::File::IsPlainFile(path.c_str()) ? path : std::string();
  }();
  return icon.c_str();
}

void NotifyUser(const char* title, const char* message) {
  const std::string titleText = title != nullptr ? title : "";
  const std::string messageText = message != nullptr ? message : "";
  UserAttention* attention = gAttention.load();
  if (attention == nullptr) {
    Notify(nullptr, titleText, messageText);
    return;
  }
  // The lambda holds its own copies of both strings, so it does not depend on the caller's
  // pointers.
  Platform::PerformOnMainThread([attention, titleText, messageText] { Notify(attention, titleText, messageText); }, true);
}
