// "create_shortcut": a shortcut to an installed file or folder, made only when the condition
// "CreateDesktopShortcut" is set. The shortcut file is planned with the conflict manager like any
// other file (so it is committed and listed in the uninstall data); after the commit the
// postflight pass writes the shortcut over the placeholder.
#pragma once

#include <cstdint>

#include "ConflictManager/ConflictResolution.h"
#include "ConflictManager/UninstallInfo.h"
#include "Operations/FileOperation.h"
#include "Quorvane/Sys/Containers.h"
#include "ScriptModel/AttributeParser.h"

class CreateShortcut : public FileOperation {
 public:
  static constexpr int32_t kOriginSource = 0;
  static constexpr int32_t kOriginUser = 1;
  static constexpr int32_t kOriginUninstall = 2;

  static InstallerStatus Create(CreateShortcut** out, AttributeList attributes);
  InstallerStatus Validate() override;
  InstallerStatus CalculateDiskSpaceAndInstallDuration() override;
  InstallerStatus ConflictCheck() override;
  InstallerStatus Execute() override;
  InstallerStatus Postflight() override;

  // What the shortcut points to, and where the shortcut file goes.
  Quorvane::STL::String SourcePath() const;
  Quorvane::STL::String ShortcutPath() const;

 private:
  InstallerStatus SetOrigin(const char* value);
  InstallerStatus SetPath(const char* value);
  InstallerStatus SetShortcutName(const char* value);
  InstallerStatus SetTooltip(const char* value);
  InstallerStatus SetIsDesktopShortcut(const char* value);
  InstallerStatus SetConflict(const char* value);
  InstallerStatus SetUninstall(const char* value);
  InstallerStatus SetOptional(const char* value);

  Quorvane::STL::String path_;
  Quorvane::STL::String shortcutName_;
  // Stored; this platform's shortcuts have neither.
  Quorvane::STL::String tooltip_;
  bool isDesktopShortcut_ = false;
  bool optional_ = false;
  int32_t origin_ = kOriginSource;
  // Handed to the conflict manager by reference: they live as long as the operation list.
  UninstallInfo uninstall_;
  ConflictResolution conflict_;
};
