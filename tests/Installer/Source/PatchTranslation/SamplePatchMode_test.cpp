// The sample game's first patch, made by the sample builder as its maker would make it, read back
// through patch mode, which also writes the install script: the command
// record and settings, the lists, the installed components found and the archive holding each old
// version must be what the builder wrote. The builder's patches are applied by the patch library
// to the installed files, and the new game executable's component section read, as checks that
// the patch carries what it claims.
//
// What the game folder holds is computed once per process; every case here uses the one sample
// game.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "PatchTranslation/PatchMode.h"
#include "Quorvane/Patch/Patch.h"
#include "Quorvane/Vakra/ZFile.h"
#include "Sample/SamplePatch.h"
#include "Sample/SampleSigning.h"
#include "ScriptModel/InstallerJobController.h"
#include "ScriptModel/SymbolTables.h"
#include "Shared/Version/ComponentXml.h"
#include "Shared/ZRegCompat/ZRegCompat.h"
#include "support/InstallerTestRun.h"
#include "support/RegistryRoot.h"
#include "support/TempDir.h"

namespace {

using QuorvaneSample::SamplePatch;
using QuorvaneSample::SamplePatchFile;

std::string S(const Quorvane::STL::String& text) { return std::string(text.c_str()); }
std::string Slashes(std::string path) {
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  return path;
}

class SamplePatchMode : public ::testing::Test {
 protected:
  void SetUp() override {
    QuorvaneTest::RegistryDataRoot();
    QuorvaneTest::ClearRegistry();
    ASSERT_TRUE(QuorvaneSample::BuildSamplePatch(dir.Path(), &patch));
    base = QuorvaneTest::Backslashed(patch.patchFolder) + "\\";
    run.services.SetBasePath(base);
    run.services.SetTemporaryDataFolder(QuorvaneTest::Backslashed(dir.Path()) + "\\");
    // The installer finds the game the way an installed game is registered.
    ASSERT_TRUE(QuorvaneTest::RegisterFolder("Korrath Realms", "InstallPath", ZRegHiveLocalMachine, patch.gameFolder));
    GetInstallerProductData().Define("BaseInstallRegistryKey", "Korrath Realms\\InstallPath");
    GetInstallerProductData().Define("StartMenuShortcutName", "Korrath Realms");
    GetSymbols().Define("InternalArchive", QuorvaneTest::Backslashed(patch.archivePath).c_str());
    const std::vector<uint8_t> modulus = QuorvaneSample::SampleKeyModulus();
    const std::vector<uint8_t> exponent = QuorvaneSample::SampleKeyExponent();
    ASSERT_TRUE(ZFileSetBuiltInSignatureKey(modulus.data(), static_cast<uint32_t>(modulus.size()), exponent.data(),
                                            static_cast<uint32_t>(exponent.size())));
    ASSERT_TRUE(ZFileOpenArchive(patch.archivePath.c_str(), 1000, 0, &internal));
    GetInstallerState().PatchMode = 0;
  }
  void TearDown() override {
    if (internal != nullptr) ZFileCloseArchive(internal);
    ZFileSetBuiltInSignatureKey(nullptr, 0, nullptr, 0);
    GetInstallerState().PatchMode = 0;
    QuorvaneTest::ClearRegistry();
  }

  QuorvaneTest::InstallerTestRun run;
  QuorvaneTest::TempDir dir;
  SamplePatch patch;
  std::string base;
  Quorvane::Vakra::Archive* internal = nullptr;
};

TEST_F(SamplePatchMode, ReadsBackWhatTheMakerWrote) {
  PatchRun read;
  const InstallerStatus status = EnterPatchMode(internal, &read);
  ASSERT_LT(status.level, InstallerStatus::kError) << S(status.text);
  if (const char* keep = getenv("QV_KEEP_SCRIPT")) {
    std::filesystem::copy_file(dir / "InstallerFileList.xml", keep, std::filesystem::copy_options::overwrite_existing);
  }

  const std::string game = QuorvaneTest::Backslashed(patch.gameFolder) + "\\";
  EXPECT_EQ(S(read.installPath), game);
  EXPECT_EQ(S(GetInstallerState().InstallPath), game);
  EXPECT_EQ(GetInstallerState().PatchMode, 2);
  EXPECT_EQ(read.expansionLevel, 0);
  ASSERT_EQ(read.archivePaths.size(), 1u);
  EXPECT_EQ(S(read.archivePaths[0]), base + patch.archiveName);

  const PatchCommandRecord& record = read.record;
  EXPECT_EQ(record.patchIndex, 0);
  EXPECT_FALSE(record.universal);
  EXPECT_EQ(S(record.launcherPath), patch.launcherPath);
  EXPECT_EQ(S(record.patchVersion), patch.patchVersion);
  EXPECT_EQ(S(record.shortcutName), "Korrath Realms");
  EXPECT_EQ(S(record.component), patch.component);
  EXPECT_EQ(S(record.language), patch.language);
  EXPECT_EQ(S(record.sourceBaseBuildNumber), patch.sourceBaseBuildNumber);
  EXPECT_EQ(S(record.destBaseBuildNumber), patch.destBaseBuildNumber);
  const PatchSettings& settings = GetPatchSettings();
  EXPECT_EQ(S(settings.targetVersion), patch.targetVersion);
  EXPECT_EQ(S(settings.sourceVersion), patch.sourceVersion);
  EXPECT_FALSE(settings.toolsPatch || settings.ignoreBackupVkr || settings.fixFonts || settings.allowPatchSplitting);

  // Each condition the maker wrote holds on the installed game by itself.
  for (const std::string& condition : patch.conditions) {
    SCOPED_TRACE(condition);
    EXPECT_NE(patch.commands.find(condition + "\r\n"), std::string::npos);
    const std::string line = "TargetVersion " + patch.targetVersion + "\r\n" + condition + "\r\n";
    PatchCommandRecord alone;
    const InstallerStatus held = ParsePatchCommandText(game.c_str(), line.data(), line.size(), alone);
    EXPECT_EQ(held.level, 0) << S(held.text);
  }

  // The installed components the patch touches: deDE is installed but not patched.
  std::vector<std::string> codes;
  for (int slot = 0; slot < 13; ++slot) {
    const char* code = read.inputs.componentCodes + 5 * slot;
    if (code[0] != '\0') codes.emplace_back(code);
  }
  EXPECT_EQ(codes, patch.patchedComponents);

  const PatchFileList& list = read.inputs.patchFiles;
  size_t expected = 0;
  for (const SamplePatchFile& file : patch.files) {
    SCOPED_TRACE(file.target);
    const auto range = list.equal_range(Slashes(file.target).c_str());
    const size_t count = static_cast<size_t>(std::distance(range.first, range.second));
    if (file.expansionOnly) {
      EXPECT_EQ(count, 0u);
      continue;
    }
    ++expected;
    ASSERT_EQ(count, 1u);
    const PatchFileEntry& entry = range.first->second;
    const bool removal = file.kind == SamplePatchFile::kRemoved;
    EXPECT_EQ(std::string(entry.component), file.component);
    EXPECT_EQ(S(entry.patchFile), Slashes(file.patchData));
    EXPECT_EQ(S(entry.listedPath), removal ? "" : Slashes(file.listedPath));
    EXPECT_EQ(S(entry.container), file.container.empty() ? "" : file.container + "\\");
    EXPECT_EQ(S(entry.sourcePath),
              removal ? "" : (file.container.empty() ? "" : Slashes(file.container) + "/") + Slashes(file.listedPath));
    EXPECT_EQ(entry.removed, removal);
    EXPECT_EQ(entry.onDisk, file.onDisk);
    EXPECT_EQ(entry.optional, file.optional);
    EXPECT_EQ(entry.revert, file.revert);
    EXPECT_EQ(entry.noBackup, file.noBackup);
    EXPECT_EQ(entry.inUninstallFolder, file.target == "UninstallLocalization.xml");
    EXPECT_FALSE(entry.migrated || entry.runOnce || entry.foundByContainerPath);
    EXPECT_EQ(entry.patchArchive != nullptr, !removal);
    // The old version is found where the maker left it, in an installed archive; a file on disk
    // and a new file have none.
    const bool inArchive = !file.onDisk && !file.before.empty();
    EXPECT_EQ(entry.located, removal || inArchive);
    if (removal) {
      EXPECT_EQ(entry.sourceArchive, nullptr);
      EXPECT_EQ(entry.size, 0u);
    } else if (inArchive) {
      ASSERT_NE(entry.sourceArchive, nullptr);
      EXPECT_EQ(std::string(entry.sourceArchive), file.oldArchive);
      EXPECT_EQ(entry.size, std::max(file.data.size(), file.before.size()));
    } else {
      EXPECT_EQ(entry.sourceArchive, nullptr);
      EXPECT_EQ(entry.size, file.data.size());
    }
  }
  // The day-one patch archive's other files are taken over; nothing else is in the list.
  for (const QuorvaneSample::SampleTakeOver& taken : patch.takenOver) {
    SCOPED_TRACE(taken.name);
    const auto range = list.equal_range(Slashes(taken.name).c_str());
    ASSERT_EQ(std::distance(range.first, range.second), 1);
    const PatchFileEntry& entry = range.first->second;
    EXPECT_EQ(std::string(entry.component), "enUS");
    EXPECT_TRUE(entry.located);
    EXPECT_EQ(entry.removed, taken.deletionMarker);
    EXPECT_EQ(entry.migrated, !taken.deletionMarker);
    if (!taken.deletionMarker) {
      ASSERT_NE(entry.sourceArchive, nullptr);
      EXPECT_EQ(std::string(entry.sourceArchive), taken.archive);
      EXPECT_EQ(entry.size, taken.contents.size());
    }
    ++expected;
  }
  EXPECT_EQ(list.size(), expected);

  // Loose files: every one of "hdfiles.lst", and the backup archive's files marked.
  const HardDiskFileList& disk = read.inputs.hardDiskFiles;
  std::map<std::string, std::string> backup(patch.backupFiles.begin(), patch.backupFiles.end());
  size_t diskFiles = 0;
  for (const SamplePatchFile& file : patch.files) {
    if (!file.onDisk) continue;
    ++diskFiles;
    const auto found = disk.find(Slashes(file.target).c_str());
    ASSERT_NE(found, disk.end()) << file.target;
    EXPECT_EQ(std::string(found->second.component), file.component);
    const auto inBackup = backup.find(file.target);
    EXPECT_EQ(found->second.inBackup, inBackup != backup.end()) << file.target;
    if (inBackup != backup.end()) {
      EXPECT_EQ(found->second.backupSize, inBackup->second.size());
    }
  }
  for (const auto& [name, contents] : patch.backupFiles) {
    const auto found = disk.find(Slashes(name).c_str());
    ASSERT_NE(found, disk.end()) << name;
    EXPECT_TRUE(found->second.inBackup);
    EXPECT_EQ(found->second.backupSize, contents.size());
  }
  EXPECT_EQ(disk.size(), diskFiles + 1);  // the manual is only in the backup
  EXPECT_EQ(read.inputs.backupFound[1], 1);
  EXPECT_EQ(read.inputs.uninstallFolderNames.size(), 2u);

  // "delete.lst" is searched in every open archive; the internal archive is still open.
  InstallerStatus deleteStatus;
  DeleteList deletes;
  ReadDeleteList(deleteStatus, deletes);
  EXPECT_EQ(deleteStatus.level, 0) << S(deleteStatus.text);
  std::vector<std::string> lines;
  for (const auto& line : deletes) lines.push_back(S(line));
  std::vector<std::string> wanted = patch.deleteLines;
  std::sort(wanted.begin(), wanted.end(), [](const std::string& a, const std::string& b) {
    return strcasecmp(a.c_str(), b.c_str()) < 0;
  });
  EXPECT_EQ(lines, wanted);
}

// The patches are the patch library's forms of bsdiff's patches, and the new executable carries
// the new component record.
TEST_F(SamplePatchMode, PatchesMakeTheNewFiles) {
  int patched = 0;
  for (const SamplePatchFile& file : patch.files) {
    if (file.kind != SamplePatchFile::kPatched) continue;
    SCOPED_TRACE(file.target);
    std::unique_ptr<Quorvane::Patch::Patch> parsed(
        Quorvane::Patch::CreatePatchFromMemory(file.data.data(), file.data.size()));
    ASSERT_NE(parsed, nullptr);
    EXPECT_TRUE(parsed->VerifySource(file.before.data(), file.before.size(), nullptr));
    std::string made(parsed->GetTargetSize(), '\0');
    ASSERT_TRUE(parsed->Apply(file.before.data(), file.before.size(), made.data(), made.size()));
    EXPECT_EQ(made, file.after);
    ++patched;
  }
  EXPECT_GE(patched, 8);

  const auto executable = std::find_if(patch.files.begin(), patch.files.end(), [](const SamplePatchFile& file) {
    return file.target == "Korrath Realms.app\\Contents\\MacOS\\Korrath Realms";
  });
  ASSERT_NE(executable, patch.files.end());
  for (const auto& [bytes, version] : {std::pair{executable->before, "26"}, std::pair{executable->after, "27"}}) {
    const std::string path = dir / "executable";
    QuorvaneTest::WriteWholeFile(path, bytes);
    Version::ComponentRecordList records;
    ASSERT_TRUE(Version::ReadComponentSection(path.c_str(), records));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(S(Version::TagToString(records[0].product)), "Kor");
    EXPECT_EQ(S(Version::TagToString(records[0].name)), "Game");
    EXPECT_EQ(S(records[0].version), version);
  }
}

// Signed with the sample's key and "ARCHIVE": under the library's own key the patch is refused
// before its command file is read, and a condition that does not hold stops the run.
TEST_F(SamplePatchMode, RefusedUnderAnotherKeyAndOnAnotherInstallation) {
  ZFileSetBuiltInSignatureKey(nullptr, 0, nullptr, 0);
  PatchRun read;
  const InstallerStatus refused = EnterPatchMode(internal, &read);
  EXPECT_EQ(refused.level, InstallerStatus::kError);
  EXPECT_NE(S(refused.text).find("is damaged"), std::string::npos) << S(refused.text);
  EXPECT_TRUE(read.record.patchVersion.empty());

  // Another build of the game: the file version condition fails, naming both versions.
  const std::vector<uint8_t> modulus = QuorvaneSample::SampleKeyModulus();
  const std::vector<uint8_t> exponent = QuorvaneSample::SampleKeyExponent();
  ASSERT_TRUE(ZFileSetBuiltInSignatureKey(modulus.data(), static_cast<uint32_t>(modulus.size()), exponent.data(),
                                          static_cast<uint32_t>(exponent.size())));
  QuorvaneTest::WriteWholeFile(patch.gameFolder + "/Korrath Realms.app/Contents/Info.plist",
                               "<plist><dict><key>QuorvaneFileVersion</key><string>2.0.0.25</string></dict></plist>");
  GetInstallerState().PatchMode = 0;
  const InstallerStatus stopped = EnterPatchMode(internal, &read);
  EXPECT_EQ(stopped.level, InstallerStatus::kError);
  EXPECT_EQ(S(stopped.text),
            "Korrath Realms.app: version 2.0.0.26 was expected, but the installed version 2.0.0.25 is older.");
}

}  // namespace
