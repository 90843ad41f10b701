// Patch mode entry: finding the game folder (base folder, registry, prompt), collecting, opening
// and authenticating the patch archives, reading their command files in order, and reaching the
// generator, against one game folder of data generation 2 with "enUS" installed. Patch archives
// are made by our writer and signed with the sample's key, which the tests set as the library's
// key.
#include "PatchTranslation/PatchMode.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "PatchFixtures.h"
#include "Quorvane/Vakra/ZFile.h"
#include "Sample/SampleSigning.h"
#include "ScriptModel/InstallerServices.h"
#include "ScriptModel/SymbolTables.h"
#include "Shared/ZRegCompat/ZRegCompat.h"
#include "support/ZFileArchives.h"

namespace {

using PatchTest::Has;
using PatchTest::S;

class TestHost final : public PatchModeHost {
 public:
  Quorvane::STL::Vector<Quorvane::STL::String> GetPatchListOption() override { return patchList; }
  bool IsLauncherConnected() override { return connected; }
  Quorvane::STL::String PromptForGamePath() override {
    ++prompts;
    return answer.c_str();
  }
  void SetInstallPath(const Quorvane::STL::String& path) override { installPath = S(path); }

  Quorvane::STL::Vector<Quorvane::STL::String> patchList;
  bool connected = false;
  std::string answer;
  int prompts = 0;
  std::string installPath;
};

const char kLists[] = "TargetVersion 2.0.1.1\r\n";

class PatchMode : public PatchTest::PatchCase {
 protected:
  void SetUp() override {
    PatchCase::SetUp();
    RegisterPatchModeHost(&host);
    game.Archive("Data\\common.VKR", {{"Data\\a.dbc", "a"}});
    game.Archive("Data\\enUS\\locale-enUS.VKR", {{"Interface\\x.txt", "x"}});
    game.Archive("Data\\enUS\\speech-enUS.VKR", {{"Sound\\v.wav", "v"}});
    game.Bundle("Korrath Realms.app", "2.0.0.1");
    std::filesystem::create_directories(media);
    base = QuorvaneTest::Backslashed(media) + "\\";
    run.services.SetBasePath(base);
    ASSERT_TRUE(QuorvaneTest::RegisterFolder("Korrath Realms", "InstallPath", ZRegHiveLocalMachine, game.Root()));
    GetInstallerProductData().Define("BaseInstallRegistryKey", "Korrath Realms\\InstallPath");
    const std::vector<uint8_t> modulus = QuorvaneSample::SampleKeyModulus();
    const std::vector<uint8_t> exponent = QuorvaneSample::SampleKeyExponent();
    ASSERT_TRUE(ZFileSetBuiltInSignatureKey(modulus.data(), static_cast<uint32_t>(modulus.size()), exponent.data(),
                                            static_cast<uint32_t>(exponent.size())));
  }
  void TearDown() override {
    for (Quorvane::Vakra::Archive* archive : opened) ZFileCloseArchive(archive);
    ZFileSetBuiltInSignatureKey(nullptr, 0, nullptr, 0);
    RegisterPatchModeHost(nullptr);
    GetInstallerProductData().Clear();
    GetSymbols().Clear();
    PatchCase::TearDown();
  }

  // A patch archive in the media folder: "patch.cmd" and empty lists, signed unless told not to.
  std::string Patch(const std::string& name, const std::string& commands, bool sign = true,
                    std::vector<QuorvaneTest::ArchiveFile> files = {}) {
    const std::string path = media + "/" + name;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    files.push_back({"patch.cmd", commands});
    for (const char* list : {"patch.lst", "revert.lst", "hdfiles.lst"}) files.push_back({list, ""});
    EXPECT_TRUE(QuorvaneTest::MakeArchive(path, files));
    if (sign) {
      EXPECT_TRUE(QuorvaneSample::SignArchiveFile(path, kPatchArchiveSignatureText));
    }
    return path;
  }
  Quorvane::Vakra::Archive* OpenInternal(const std::string& path) {
    Quorvane::Vakra::Archive* archive = nullptr;
    EXPECT_TRUE(ZFileOpenArchive(path.c_str(), 1000, 0, &archive)) << path;
    opened.push_back(archive);
    return archive;
  }

  TestHost host;
  PatchTest::Folder game;
  const std::string media = game.Temp() / "Media";
  std::string base;
  std::vector<Quorvane::Vakra::Archive*> opened;
};

TEST_F(PatchMode, FindsTheGameFolder) {
  Quorvane::STL::String install;
  Quorvane::STL::String uninstall = "unchanged";
  // Registered: found under the product's key (machine-wide settings unless the flags say).
  ASSERT_EQ(FindGameInstallPath(install, uninstall).level, 0);
  EXPECT_EQ(S(install), game.InstallPath());
  EXPECT_EQ(host.installPath, game.InstallPath());
  EXPECT_TRUE(uninstall.empty());
  EXPECT_EQ(host.prompts, 0);

  // The uninstall value names a file: its folder.
  game.File("Uninstall Data\\Uninstall.xml", "<uninstall/>");
  ASSERT_TRUE(QuorvaneTest::RegisterFolder("Korrath Realms", "UninstallPath", ZRegHiveLocalMachine,
                                           game / "Uninstall Data\\Uninstall.xml"));
  GetInstallerProductData().Define("BaseUninstallRegistryKey", "Korrath Realms\\UninstallPath");
  FindGameInstallPath(install, uninstall);
  EXPECT_EQ(S(uninstall), game.InstallPath() + "Uninstall Data\\");

  // The flags symbol picks the hive: the current user's settings hold nothing.
  GetInstallerProductData().Define("BaseInstallRegistryFlags", "1");
  host.connected = true;
  install = "as it was";
  const InstallerStatus hidden = FindGameInstallPath(install, uninstall);
  EXPECT_EQ(hidden.level, 3);
  EXPECT_EQ(S(hidden.text), "The file \"Korrath Realms.app\" was not found. Contact technical support.");
  EXPECT_EQ(S(install), "as it was");
  EXPECT_EQ(host.prompts, 0);  // nobody to ask in hidden mode

  // Asked: a declined prompt fails, a chosen folder is used and stored.
  host.connected = false;
  EXPECT_EQ(FindGameInstallPath(install, uninstall).level, 3);
  EXPECT_EQ(host.prompts, 1);
  const std::string chosen = game.Temp() / "Chosen";
  std::filesystem::create_directories(chosen);
  host.answer = chosen;
  ASSERT_EQ(FindGameInstallPath(install, uninstall).level, 0);
  EXPECT_EQ(S(install), QuorvaneTest::Backslashed(chosen) + "\\");
  char stored[1024] = {0};
  ASSERT_TRUE(ZRegLoadAliasPath("Korrath Realms", "InstallPath", ZRegHiveLocalMachine, stored, sizeof stored));
  EXPECT_EQ(std::string(stored), chosen);

  // Under flags 1 the current user's settings are read.
  ASSERT_TRUE(QuorvaneTest::RegisterFolder("Korrath Realms", "InstallPath", ZRegHiveCurrentUser, game.Root()));
  ASSERT_EQ(FindGameInstallPath(install, uninstall).level, 0);
  EXPECT_EQ(S(install), game.InstallPath());
  EXPECT_EQ(host.prompts, 2);

  // The game application in the base folder: the base folder, nothing read.
  std::filesystem::create_directories(media + "/Korrath Realms.app");
  ASSERT_EQ(FindGameInstallPath(install, uninstall).level, 0);
  EXPECT_EQ(S(install), base);
}

TEST_F(PatchMode, OnlyAnInternalArchiveWithACommandFileEntersPatchMode) {
  GetInstallerState().InstallPath = "untouched";
  EXPECT_EQ(EnterPatchMode(nullptr).level, 0);
  ASSERT_TRUE(QuorvaneTest::MakeArchive(media + "/full.VKR", {{"Localization.xml", "<localization/>"}}));
  EXPECT_EQ(EnterPatchMode(OpenInternal(media + "/full.VKR")).level, 0);
  EXPECT_EQ(GetInstallerState().PatchMode, 0);
  EXPECT_EQ(S(GetInstallerState().InstallPath), "untouched");

  // A patch: read, and its script written until the missing delete list stops it; a second run
  // is refused.
  const std::string patch = Patch("kor-patch.VKR", std::string(kLists) + "PatchVersion 1\r\n");
  GetSymbols().Define("InternalArchive", "kor-patch.VKR");
  PatchRun read;
  const InstallerStatus first = EnterPatchMode(OpenInternal(patch), &read);
  EXPECT_EQ(first.level, 3);
  EXPECT_TRUE(Has(S(first.text), "delete.lst")) << S(first.text);
  EXPECT_EQ(GetInstallerState().PatchMode, 2);
  EXPECT_EQ(S(GetInstallerState().InstallPath), game.InstallPath());
  EXPECT_EQ(S(read.record.patchVersion), "1");
  ASSERT_EQ(read.archivePaths.size(), 1u);
  EXPECT_EQ(S(read.archivePaths[0]), base + "kor-patch.VKR");
  EXPECT_EQ(S(read.installPath), game.InstallPath());

  const InstallerStatus second = EnterPatchMode(opened.back());
  EXPECT_EQ(second.level, 3);
  EXPECT_TRUE(Has(S(second.text), "already applied")) << S(second.text);
}

TEST_F(PatchMode, TheInternalArchiveByItsSymbol) {
  const std::string patch = Patch("Sub/kor-patch.VKR", std::string(kLists) + "PatchVersion sub\r\n");
  // The base folder in other letter cases and "/" separators: cut away as many characters as it has.
  std::string spelled = base;
  for (char& c : spelled) c = c == '\\' ? '/' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  GetSymbols().Define("InternalArchive", (spelled + "Sub/kor-patch.VKR").c_str());
  PatchRun read;
  EnterPatchMode(OpenInternal(patch), &read);
  ASSERT_EQ(read.archivePaths.size(), 1u);
  EXPECT_EQ(S(read.archivePaths[0]), base + "Sub\\kor-patch.VKR");
  EXPECT_EQ(S(read.record.patchVersion), "sub");
}

TEST_F(PatchMode, PatchListArchivesInOrder) {
  const std::string first = Patch("first.VKR", std::string(kLists) + "SetLauncher One.app\r\nPatchVersion 1\r\n");
  Patch("second.VKR", "SetLauncher Two.app\r\nComponent enUS\r\n");
  host.patchList = {"first.VKR", "missing.VKR", "second.VKR"};
  PatchRun read;
  EXPECT_EQ(EnterPatchMode(OpenInternal(first), &read).level, 3);
  ASSERT_EQ(read.archivePaths.size(), 2u);
  EXPECT_EQ(S(read.archivePaths[1]), base + "second.VKR");
  // The same record through both: the second overrides what it sets, keeps the rest.
  EXPECT_EQ(S(read.record.launcherPath), "Two.app");
  EXPECT_EQ(S(read.record.patchVersion), "1");
  EXPECT_EQ(S(read.record.component), "enUS");
}

TEST_F(PatchMode, ACommandErrorStopsBeforeLaterArchives) {
  const std::string first = Patch("first.VKR", std::string(kLists) + "PatchIndex 12\r\n");
  Patch("second.VKR", "PatchVersion never\r\n");
  ASSERT_TRUE(QuorvaneTest::MakeArchive(media + "/nocmd.VKR", {{"patch.lst", ""}}));
  QuorvaneSample::SignArchiveFile(media + "/nocmd.VKR", kPatchArchiveSignatureText);
  host.patchList = {"first.VKR", "second.VKR"};
  PatchRun read;
  const InstallerStatus status = EnterPatchMode(OpenInternal(first), &read);
  EXPECT_EQ(S(status.text), "Invalid PatchIndex \"12\". Contact technical support.");
  EXPECT_TRUE(read.archivePaths.empty());  // nothing handed on

  GetInstallerState().PatchMode = 0;
  host.patchList = {"nocmd.VKR"};
  const InstallerStatus missing = EnterPatchMode(opened.back());
  EXPECT_EQ(missing.level, 3);
  EXPECT_TRUE(Has(S(missing.text), "patch.cmd\" in archive")) << S(missing.text);
}

TEST_F(PatchMode, ArchivesThatFailTheirSignatureAreNotRead) {
  // A failing condition shows whether the command file was read at all.
  const std::string commands = std::string(kLists) + "PatchIndex 12\r\n";
  const std::string unsigned_ = Patch("unsigned.VKR", commands, false);
  const std::string damaged = Patch("damaged.VKR", commands);
  std::string bytes = QuorvaneTest::ReadWholeFile(damaged);
  bytes[bytes.size() - 10] ^= 0x40;
  QuorvaneTest::WriteWholeFile(damaged, bytes);
  const std::string wrongText = media + "/other.VKR";
  ASSERT_TRUE(QuorvaneTest::MakeArchive(wrongText, {{"patch.cmd", commands}}));
  ASSERT_TRUE(QuorvaneSample::SignArchiveFile(wrongText, "OTHER"));
  for (const std::string& path : {unsigned_, damaged, wrongText}) {
    SCOPED_TRACE(path);
    GetInstallerState().PatchMode = 0;
    host.patchList = {path.substr(media.size() + 1).c_str()};
    const InstallerStatus refused = EnterPatchMode(OpenInternal(path));
    EXPECT_EQ(refused.level, 3);
    EXPECT_EQ(S(refused.text), "The file \"" + path + "\" is damaged. Try downloading it again.");
    EXPECT_EQ(refused.action.code, Action::kFileError);
  }
  // With "weaksignaturecheck": a warning, and the file is read (and fails on its own).
  run.services.SetOption(kOptionWeakSignatureCheck, "1");
  GetInstallerState().PatchMode = 0;
  host.patchList = {"unsigned.VKR"};
  const InstallerStatus weak = EnterPatchMode(OpenInternal(unsigned_));
  EXPECT_EQ(S(weak.text), "Invalid PatchIndex \"12\". Contact technical support.");
}

TEST_F(PatchMode, ExecutablesAreOpenedAtTheirLastArchive) {
  // An installer executable with an old archive inside and the real one at its end.
  ASSERT_TRUE(QuorvaneTest::MakeArchive(media + "/old.VKR", {{"patch.cmd", std::string(kLists) + "PatchVersion old\r\n"}}));
  const std::string last = Patch("last.VKR", std::string(kLists) + "PatchVersion last\r\n", false);
  std::string bytes = std::string(4096, 'M') + QuorvaneTest::ReadWholeFile(media + "/old.VKR");
  bytes.resize((bytes.size() + 511) / 512 * 512, '\0');
  bytes += QuorvaneTest::ReadWholeFile(last);
  for (const char* name : {"Patch.EXE", "Patch.bin"}) QuorvaneTest::WriteWholeFile(media + "/" + name, bytes);
  run.services.SetOption(kOptionWeakSignatureCheck, "1");
  for (const auto& [name, version] : {std::pair{"Patch.EXE", "last"}, std::pair{"Patch.bin", "old"}}) {
    SCOPED_TRACE(name);
    GetInstallerState().PatchMode = 0;
    host.patchList = {name};
    PatchRun read;
    EnterPatchMode(OpenInternal(last), &read);
    EXPECT_EQ(S(read.record.patchVersion), version);
  }
}

}  // namespace
