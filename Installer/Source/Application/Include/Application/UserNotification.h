// Telling a user who switched to another application that the install has finished: the
// application asks for attention and, when the desktop's notification service already runs, a
// notification is posted. Nothing is started on the service's behalf.
#pragma once

// What the notice needs of the interface, on its thread; the controller registers it while the
// interface runs.
class UserAttention {
 public:
  virtual ~UserAttention() = default;
  virtual bool IsFrontProcess() = 0;
  // An informational request: asks once.
  virtual void RequestAttention() = 0;
};

// Null: no interface, so nobody is in front and nothing asks for attention.
void SetUserAttention(UserAttention* attention);

// With an interface registered, runs on its thread (waiting when called from another): nothing
// when the installer is in front; else the attention request and the notification. Title and
// message are UTF-8.
void NotifyUser(const char* title, const char* message);

// The bundle icon the notification shows: "Contents/Resources/Icon.icns" of the running bundle
// when it is a plain file, else empty.
const char* NotificationIconPath();
