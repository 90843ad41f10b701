/*
 * Registers a program from the target folder to be launched at shutdown. The path attribute is
 * stored at creation and checked in Validate, and Postflight hands the joined path to the
 * installer state.
 */
#include "Operations/LaunchOnShutdown.h"

#include "Operations/OperationCreate.h"
#include "Operations/ScriptPath.h"
#include "ScriptModel/AttributeValues.h"
#include "ScriptModel/InstallerJobController.h"
#include "ScriptModel/InstallerServices.h"
#include "ScriptModel/LocalizedText.h"

InstallerStatus LaunchOnShutdown::Create(LaunchOnShutdown** out, AttributeList attributes) {
  static const AttributeParser<LaunchOnShutdown> table{{"path", &LaunchOnShutdown::SetPath}};
  return CreateWithAttributes(out, attributes, table);
}

InstallerStatus LaunchOnShutdown::SetPath(const char* value) {
  path_ = AttributeText(value);
  return InstallerStatus();
}

InstallerStatus LaunchOnShutdown::Validate() {
  if (path_.empty()) {
    return InstallerStatus::Error(
        FormatLocalizedText("Path not specified. {ContactTechSupport} (LaunchOnShutdown::Validate)"));
  }
  // The option is sampled here, so Postflight depends on Validate having run. Any non-empty value
  // turns the launch off.
  skip_ = !GetOptionValue(kOptionSkipPostLaunch).empty();
  return InstallerStatus();
}

InstallerStatus LaunchOnShutdown::Execute() { return InstallerStatus(); }

InstallerStatus LaunchOnShutdown::Postflight() {
  if (skip_) return InstallerStatus();
  InstallerState& state = GetInstallerState();
  Quorvane::STL::String program;
  // The program is started later, so it has to be the one inside the target folder.
  InstallerStatus status = JoinScriptPath(state.CurrentTargetPath, path_, "LaunchOnShutdown::Postflight", program);
  // A path that cannot be joined to the target folder ends the step before anything is registered.
  if (status.IsError()) return status;
  state.SetLaunchOnShutdown(program.c_str());
  return InstallerStatus();
}
