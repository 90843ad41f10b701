/*
 * Takes a display name and an executable from the script's attributes and holds them as text.
 * Validate requires both to be non-empty; it does not test whether the executable exists.
 */
#include "Operations/WindowsFirewallAddApp.h"

#include "ScriptModel/AttributeValues.h"
#include "ScriptModel/LocalizedText.h"

InstallerStatus WindowsFirewallAddApp::Create(WindowsFirewallAddApp** out, AttributeList attributes) {
  static const AttributeParser<WindowsFirewallAddApp> table{
      {"display_name", &WindowsFirewallAddApp::SetDisplayName},
      {"executable", &WindowsFirewallAddApp::SetExecutable},
  };
  WindowsFirewallAddApp* operation = new WindowsFirewallAddApp();
  *out = operation;
  return table.Parse(*operation, attributes);
}

InstallerStatus WindowsFirewallAddApp::SetDisplayName(const char* value) {
  displayName = AttributeText(value);
  return InstallerStatus();
}

InstallerStatus WindowsFirewallAddApp::SetExecutable(const char* value) {
  executable = AttributeText(value);
  return InstallerStatus();
}

InstallerStatus WindowsFirewallAddApp::Validate() {
  // Checked first, so when both values are missing only the executable's error is reported.
  if (executable.empty()) {
    return InstallerStatus::Error(
        FormatLocalizedText("Executable left unspecified. {ContactTechSupport} (WindowsFirewallAddApp::Validate)"));
  }
  if (displayName.empty()) {
    return InstallerStatus::Error(
        FormatLocalizedText("Display name left unspecified. {ContactTechSupport} (WindowsFirewallAddApp::Validate)"));
  }
  return InstallerStatus();
}
