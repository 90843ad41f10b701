// Rewrites existing uninstall data while reading it, so that it also covers the current
// installation: elements of paths this installation deletes are dropped, paths it newly creates
// are appended before the root ends, the root's attributes carry the current product name, and
// everything else is copied. The whole document stays in the writer's buffer until it is written.
#pragma once

#include <cstdint>

#include "ConflictManager/ConflictManager.h"
#include "ScriptModel/LineWriter.h"
#include "ScriptModel/XMLParser.h"

class UninstallXMLUpdater : public XMLParser, public LineWriter {
 public:
  UninstallXMLUpdater();
  ~UninstallXMLUpdater() override;

  ConflictManager::InfoMap installedFiles, replacedFiles;
  ConflictManager::KeySet deletedFiles;
  ConflictManager::InfoMap installedFolders, replacedFolders;
  ConflictManager::KeySet deletedFolders;

 protected:
  InstallerStatus BeginDocument() override;
  InstallerStatus StartElement(const char* name, const char** attributes) override;
  InstallerStatus CharacterData(const char* text, int length) override;
  InstallerStatus EndElement(const char* name) override;
  InstallerStatus EndDocument() override;

 private:
  static constexpr uint32_t kNotSkipping = UINT32_MAX;
  InstallerStatus ClosePendingTag(const char* text);

  bool tagOpen_ = false;
  uint32_t skipDepth_ = kNotSkipping;
  uint32_t depth_ = 0;
};
