// A whole install for tests: media and game folders in a temporary folder, the application's
// services, the fault-injecting file layer, and the installer state pointed at them. Tests of
// whole scripts derive their fixture from it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "Application/ApplicationServices.h"
#include "ConflictManager/ConflictManager.h"
#include "Operations/FileOperationList.h"
#include "Quorvane/Sys/Using.h"
#include "support/FaultLayer.h"
#include "support/InstallerTestRun.h"
#include "support/TempDir.h"

namespace QuorvaneTest {

class GameFolderInstall : public ::testing::Test {
 protected:
  GameFolderInstall() : media(dir / "Media"), game(dir / "Game") {
    std::filesystem::create_directories(media);
    std::filesystem::create_directories(game);
  }
  void SetUp() override {
    FaultLayer::Install();
    ConflictManager::SetRetryLimitsForTesting(1, 1, 1);
    RegisterApplicationServices();
    RegisterInstallerServices(&run.services);
    run.services.SetBasePath(Backslashed(media) + "\\");
    GetInstallerState().InstallPath = (Backslashed(game) + "\\").c_str();
    GetConflictManager().Clear();
  }
  void TearDown() override {
    FaultLayer::Reset();
    ConflictManager::SetRetryLimitsForTesting(0, 0, 0);
    list.Clear();
    GetConflictManager().Clear();
  }

  Quorvane::Using::GlobalUse use;
  InstallerTestRun run;
  TempDir dir;
  const std::string media;
  const std::string game;
  FileOperationList list;
};

}  // namespace QuorvaneTest
