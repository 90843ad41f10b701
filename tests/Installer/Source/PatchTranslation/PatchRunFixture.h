// A whole patch run for tests: the sample game and its patch (or patch archives of the test's
// own, signed with the sample's key), the installer found by its registry value, patch mode
// entered from the internal archive, and the generated script run through every pass as the
// installer application runs it. The game is compared as the game reads it: every loose file's
// bytes, and every archive's entries with their bytes.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "Application/ApplicationServices.h"
#include "ConflictManager/ConflictManager.h"
#include "Operations/FileOperationList.h"
#include "PatchTranslation/InstallScriptGenerator.h"
#include "PatchScriptOutline.h"
#include "PatchTranslation/PatchMode.h"
#include "Quorvane/Sys/Using.h"
#include "Quorvane/Vakra/ZFile.h"
#include "Sample/MediaTools.h"
#include "Sample/PatchForms.h"
#include "Sample/SamplePatch.h"
#include "Sample/SampleSigning.h"
#include "ScriptModel/InstallerJobController.h"
#include "ScriptModel/SymbolTables.h"
#include "Shared/ZRegCompat/ZRegCompat.h"
#include "support/FaultLayer.h"
#include "support/FolderTree.h"
#include "support/InstallerTestRun.h"
#include "support/RegistryRoot.h"
#include "support/ScriptRuns.h"
#include "support/TempDir.h"
#include "support/ZFileArchives.h"

namespace PatchRunTest {

namespace fs = std::filesystem;
using Tree = QuorvaneTest::FolderTree;

inline std::string S(const Quorvane::STL::String& text) { return std::string(text.c_str()); }

inline std::string Slashes(std::string path) {
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  return path;
}

// Loose files by their "/" path; an archive's entries as "<archive>|<entry>" (entry names in "/"
// form), a deletion marker as "<deleted>"; a folder as "<folder>".
inline Tree Snapshot(const std::string& root) { return QuorvaneTest::ReadFolderTree(root, {.slashedEntryNames = true}); }

// What differs between two trees, for messages.
inline std::string Differences(const Tree& got, const Tree& wanted) { return QuorvaneTest::FolderTreeDifferences(got, wanted); }

// bsdiff's patch of the old bytes applied by bspatch: the outside tools' idea of the new file.
inline std::string Bspatched(const std::string& work, const std::string& before, const std::string& after) {
  const std::string old = work + "/bs-old", wanted = work + "/bs-new", patch = work + "/bs-patch",
                    made = work + "/bs-out";
  QuorvaneTest::WriteWholeFile(old, before);
  QuorvaneTest::WriteWholeFile(wanted, after);
  std::string result = "<bspatch failed>";
  if (std::system(("bsdiff '" + old + "' '" + wanted + "' '" + patch + "'").c_str()) == 0 &&
      std::system(("bspatch '" + old + "' '" + made + "' '" + patch + "'").c_str()) == 0) {
    result = QuorvaneTest::ReadWholeFile(made);
  }
  for (const std::string& path : {old, wanted, patch, made}) fs::remove(path);
  return result;
}

// The script with the run's temporary folder written as "$TMP", for a file checked in.
inline std::string Portable(std::string script, const std::string& folder) {
  const std::string backslashed = QuorvaneTest::Backslashed(folder);
  for (size_t at = script.find(backslashed); at != std::string::npos; at = script.find(backslashed, at)) {
    script.replace(at, backslashed.size(), "$TMP");
  }
  return script;
}

inline std::string GoldenPath(const std::string& name) {
  return std::string(QV_TEST_SOURCE_DIR) + "/Installer/Source/PatchTranslation/golden/" + name;
}

// The test's "patchlist" values.
class PatchListHost final : public PatchModeHost {
 public:
  Quorvane::STL::Vector<Quorvane::STL::String> GetPatchListOption() override {
    Quorvane::STL::Vector<Quorvane::STL::String> values;
    for (const std::string& entry : entries) values.emplace_back(entry.c_str());
    return values;
  }
  bool IsLauncherConnected() override { return true; }
  Quorvane::STL::String PromptForGamePath() override { return Quorvane::STL::String(); }
  void SetInstallPath(const Quorvane::STL::String&) override {}

  std::vector<std::string> entries;  // relative to the base folder
};

// A patch archive of the test's own: its files, written by the archive writer and signed with the
// sample's key over its bytes and "ARCHIVE".
inline bool WritePatchArchive(const std::string& path, const std::vector<QuorvaneTest::ArchiveFile>& files) {
  fs::create_directories(fs::path(path).parent_path());
  return QuorvaneTest::MakeArchive(path, files) && QuorvaneSample::SignArchiveFile(path, "ARCHIVE");
}

// Our patch form of bsdiff's patch from the old to the new bytes; empty when bsdiff failed.
inline std::string MakePatch(const std::string& work, const std::string& before, const std::string& after) {
  const std::string old = work + "/mp-old", wanted = work + "/mp-new", patch = work + "/mp-patch";
  QuorvaneTest::WriteWholeFile(old, before);
  QuorvaneTest::WriteWholeFile(wanted, after);
  std::string made;
  if (QuorvaneSample::RunTool({"bsdiff", old, wanted, patch})) {
    made = QuorvaneSample::PatchForms::Convert(QuorvaneTest::ReadWholeFile(patch), before, after,
                                               QuorvaneSample::PatchForms::Form::kV2BSD0);
  }
  for (const std::string& path : {old, wanted, patch}) fs::remove(path);
  return made;
}

// A patch archive's files: the command file, the lists a patch must carry (empty unless given)
// and whatever else the test adds.
struct TestPatch {
  std::map<std::string, std::string> files = {
      {"patch.cmd", ""}, {"patch.lst", ""}, {"revert.lst", ""}, {"hdfiles.lst", ""}, {"delete.lst", ""}};

  bool Write(const std::string& path) const {
    std::vector<QuorvaneTest::ArchiveFile> entries;
    for (const auto& [name, contents] : files) entries.push_back({name, contents});
    return WritePatchArchive(path, entries);
  }
};

class PatchRunCase : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"bsdiff", "bspatch", "objcopy"}) {
      if (!QuorvaneTest::HaveTool(tool)) GTEST_SKIP() << tool << " missing";
    }
    QuorvaneTest::FaultLayer::Install();
    QuorvaneTest::RegistryDataRoot();
    QuorvaneTest::ClearRegistry();
    ASSERT_TRUE(QuorvaneSample::BuildSamplePatch(dir.Path(), &sample));
    temporary = dir / "Temporary";
    fs::create_directories(temporary);
    fs::create_directories(ZRegGetUserPreferencesFolder());
    ConflictManager::SetRetryLimitsForTesting(1, 1, 1);
    RegisterApplicationServices();
    RegisterInstallerServices(&run.services);
    run.services.SetBasePath(QuorvaneTest::Backslashed(sample.patchFolder) + "\\");
    run.services.SetTemporaryDataFolder(QuorvaneTest::Backslashed(temporary) + "\\");
    ASSERT_TRUE(QuorvaneTest::RegisterFolder("Korrath Realms", "InstallPath", ZRegHiveLocalMachine, sample.gameFolder));
    GetInstallerProductData().Define("BaseInstallRegistryKey", "Korrath Realms\\InstallPath");
    GetInstallerProductData().Define("StartMenuShortcutName", "Korrath Realms");
    internalArchive = sample.archivePath;
    const std::vector<uint8_t> modulus = QuorvaneSample::SampleKeyModulus();
    const std::vector<uint8_t> exponent = QuorvaneSample::SampleKeyExponent();
    ASSERT_TRUE(ZFileSetBuiltInSignatureKey(modulus.data(), static_cast<uint32_t>(modulus.size()), exponent.data(),
                                            static_cast<uint32_t>(exponent.size())));
    GetPatchSettings() = PatchSettings();
    GetInstallerState().PatchMode = 0;
    GetConflictManager().Clear();
    installed = Snapshot(sample.gameFolder);
  }
  void TearDown() override {
    RegisterPatchModeHost(nullptr);
    QuorvaneTest::FaultLayer::Reset();
    ConflictManager::SetRetryLimitsForTesting(0, 0, 0);
    list.Clear();
    GetConflictManager().Clear();
    ZFileSetBuiltInSignatureKey(nullptr, 0, nullptr, 0);
    GetPatchSettings() = PatchSettings();
    GetInstallerState().PatchMode = 0;
    QuorvaneTest::ClearRegistry();
  }

  // The game folder as the sample made it, and the process as a new run finds it.
  void KeepPristineGame() {
    pristine = dir / "Pristine";
    fs::remove_all(pristine);
    fs::copy(sample.gameFolder, pristine, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  }
  void FreshRun() {
    QuorvaneTest::FaultLayer::Reset();
    list.Clear();
    QuorvaneTest::InstallerTestRun::CleanUp();
    run.services.cancel = false;
    GetConflictManager().Clear();
    GetPatchSettings() = PatchSettings();
    GetInstallerState().PatchMode = 0;
    read = ::PatchRun();
    script.clear();
    fs::remove(temporary + "/InstallerFileList.xml");
    // The folder itself stays: the registry finds it by its identity.
    for (const auto& entry : fs::directory_iterator(sample.gameFolder)) fs::remove_all(entry.path());
    fs::copy(pristine, sample.gameFolder, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  }

  // Patch mode from the internal archive: the generated script, or empty when none was written.
  InstallerStatus Generate(PatchRunTest::Tree* inputsSeen = nullptr) {
    (void)inputsSeen;
    GetSymbols().Define("InternalArchive", QuorvaneTest::Backslashed(internalArchive).c_str());
    Quorvane::Vakra::Archive* internal = nullptr;
    if (!ZFileOpenArchive(internalArchive.c_str(), 1000, 0, &internal)) {
      return InstallerStatus::Error("The internal archive did not open.");
    }
    InstallerStatus status = EnterPatchMode(internal, &read);
    ZFileCloseArchive(internal);
    const std::string path = temporary + "/InstallerFileList.xml";
    script = fs::exists(path) ? QuorvaneTest::ReadWholeFile(path) : std::string();
    return status;
  }

  // Every pass over the generated script, as the installer runs a shipped one.
  InstallRun RunPasses() { return QuorvaneTest::RunScript(list, script); }

  // The script as checked in: compared, or written when QV_UPDATE_GOLDEN is set. Either way its
  // blocks must be those a patch-mode script holds.
  void ExpectGolden(const std::string& name) {
    EXPECT_EQ(PatchScriptOutlineFaults(script), "") << script;
    const std::string portable = Portable(script, dir.Path());
    if (getenv("QV_UPDATE_GOLDEN") != nullptr) QuorvaneTest::WriteWholeFile(GoldenPath(name), portable);
    const std::string wanted = QuorvaneTest::ReadWholeFile(GoldenPath(name));
    EXPECT_TRUE(portable == wanted) << "the generated script differs from " << GoldenPath(name)
                                    << " (QV_UPDATE_GOLDEN=1 writes it):\n"
                                    << portable;
  }

  Quorvane::Using::GlobalUse use;
  QuorvaneTest::InstallerTestRun run;
  QuorvaneTest::TempDir dir;
  QuorvaneSample::SamplePatch sample;
  std::string temporary;
  std::string internalArchive;
  std::string pristine;
  Tree installed;
  ::PatchRun read;
  std::string script;
  FileOperationList list;
};

}  // namespace PatchRunTest
