// What the application tells its delegate. Every method has a default.
#pragma once

#include <string>

namespace Platform::UI {

class MenuItem;

enum class TerminateReply { Now, Cancel, Later };

class ApplicationDelegate {
 public:
  virtual ~ApplicationDelegate() = default;
  // First thing Application::Run does, then the loop starts.
  virtual void ApplicationDidFinishLaunching() {}
  // Application::Terminate asks this first. Later: the delegate answers afterwards with
  // Application::ReplyToApplicationShouldTerminate.
  virtual TerminateReply ApplicationShouldTerminate() { return TerminateReply::Now; }
  // Last call before Run returns.
  virtual void ApplicationWillTerminate() {}
  virtual void ApplicationDidBecomeActive() {}
  virtual void ApplicationDidResignActive() {}
  virtual void ApplicationDidHide() {}
  virtual void ApplicationDidUnhide() {}
  // The user asked for the application again (launched it while it runs).
  virtual bool ApplicationShouldHandleReopen(bool /*hasVisibleWindows*/) { return true; }
  // A file handed to the application to open; true when it took it.
  virtual bool ApplicationOpenFile(const std::string& /*path*/) { return false; }
  // Whether a menu item may be chosen now (its own enabled flag is asked as well).
  virtual bool ValidateMenuItem(const MenuItem&) { return true; }
};

}  // namespace Platform::UI
