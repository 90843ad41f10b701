// Game folders and patch archives for the patch-translation tests: files and archives (made by our
// archive writer) at "\" paths inside a temporary folder, and the installer's process-wide pieces
// set back around each case.
//
// What a game folder holds (its data generation, expansion level and languages) is computed once
// per process, from the first folder asked. CTest runs every case in a process of its own; the
// cases of one file still keep to one layout, so that a run of the whole program agrees.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "PatchTranslation/PatchCommands.h"
#include "Quorvane/Sys/Containers.h"
#include "ScriptModel/InstallerJobController.h"
#include "ScriptModel/InstallerStatus.h"
#include "support/InstallerTestRun.h"
#include "support/RegistryRoot.h"
#include "support/TempDir.h"
#include "support/ZFileArchives.h"

namespace PatchTest {

inline std::string S(const Quorvane::STL::String& text) { return std::string(text.c_str()); }
inline bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

inline std::string Slashes(std::string path) {
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  return path;
}

// A folder of the game: paths are given in "\" form relative to it.
class Folder {
 public:
  Folder() : root_(dir_.Path() + "/Game") { std::filesystem::create_directories(root_); }

  // "/" form, no trailing separator.
  const std::string& Root() const { return root_; }
  // The installer's form: "\" separators and a trailing "\".
  std::string InstallPath() const { return QuorvaneTest::Backslashed(root_) + "\\"; }
  std::string operator/(const std::string& path) const { return root_ + "/" + Slashes(path); }
  const QuorvaneTest::TempDir& Temp() const { return dir_; }

  void File(const std::string& path, const std::string& contents = "") const {
    std::filesystem::create_directories(std::filesystem::path(*this / path).parent_path());
    QuorvaneTest::WriteWholeFile(*this / path, contents);
  }
  void Archive(const std::string& path, const std::vector<QuorvaneTest::ArchiveFile>& files) const {
    std::filesystem::create_directories(std::filesystem::path(*this / path).parent_path());
    ASSERT_TRUE(QuorvaneTest::MakeArchive(*this / path, files)) << path;
  }
  // A bundle whose Info.plist gives the version.
  void Bundle(const std::string& path, const std::string& version) const {
    File(path + "\\Contents\\Info.plist",
         "<plist version=\"1.0\"><dict><key>QuorvaneFileVersion</key><string>" + version + "</string></dict></plist>");
  }

 private:
  QuorvaneTest::TempDir dir_;
  std::string root_;
};

inline std::string ComponentList(const std::string& product, const std::string& name, const std::string& version) {
  return "<componentlist><component><product>" + product + "</product><name>" + name + "</name><version>" + version +
         "</version></component></componentlist>";
}

// Services, registry and the translator's process-wide settings, as a new run finds them.
class PatchCase : public ::testing::Test {
 protected:
  void SetUp() override {
    QuorvaneTest::RegistryDataRoot();
    QuorvaneTest::ClearRegistry();
    // Generated scripts go to a folder of the case's own.
    run.services.SetTemporaryDataFolder(QuorvaneTest::Backslashed(scratch.Path()) + "\\");
    GetPatchSettings() = PatchSettings();
    GetInstallerState().PatchMode = 0;
    GetInstallerState().RestartLauncher = true;
  }
  void TearDown() override {
    GetPatchSettings() = PatchSettings();
    GetInstallerState().PatchMode = 0;
    GetInstallerState().RestartLauncher = true;
    QuorvaneTest::ClearRegistry();
  }

  QuorvaneTest::InstallerTestRun run;
  QuorvaneTest::TempDir scratch;
};

}  // namespace PatchTest
