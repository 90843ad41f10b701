// "windows_firewall_add_app": stored, without effect on this platform; validating still insists
// on both attributes.
#pragma once

#include "Operations/PlatformRegistration.h"
#include "Quorvane/Sys/Containers.h"
#include "ScriptModel/AttributeParser.h"

class WindowsFirewallAddApp : public PlatformRegistration {
 public:
  static InstallerStatus Create(WindowsFirewallAddApp** out, AttributeList attributes);
  InstallerStatus Validate() override;

  Quorvane::STL::String displayName, executable;

 private:
  InstallerStatus SetDisplayName(const char* value);
  InstallerStatus SetExecutable(const char* value);
};
