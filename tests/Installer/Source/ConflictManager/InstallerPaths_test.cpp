/*
 * Exercises the installer's path, registry, free-space, permission and volume helpers, mostly
 * against real files in temporary folders. Many helpers answer in backslash form while the disk
 * uses forward slashes, so expected values are built from disk paths and passed through Back.
 * Several tests change state that outlives their scope: the InstallPath in the global installer
 * state, the registry emulation and the process umask. They put a value in, call the helper that
 * reads it, then clear or restore it.
 */
#include "ConflictManager/InstallerPaths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "ConflictManager/Volumes.h"
#include "ScriptModel/InstallerJobController.h"
#include "ScriptModel/TextUtilities.h"
#include "Shared/ZRegCompat/ZRegCompat.h"
#include "support/InstallerTestRun.h"
#include "support/RegistryRoot.h"
#include "support/ScopedEnvironment.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using Quorvane::STL::String;

std::string S(const String& text) { return std::string(text.c_str()); }

String Back(const std::string& path) { return ToBackslashes(String(path.c_str())); }

TEST(InstallerPaths, ParentsAncestorsAndFolders) {
  QuorvaneTest::InstallerTestRun run;
  QuorvaneTest::TempDir temp;
  EXPECT_EQ(S(GetParentFolderPath("a/b/c.txt")), "a\\b\\");
  EXPECT_EQ(S(GetParentFolderPath("c.txt")), "");
  fs::create_directories(temp / "Data");
  // New and Sub do not exist, so the search climbs to Data, the nearest folder that does, and the
  // answer ends in a separator.
  EXPECT_EQ(S(FindExistingAncestorFolder(Back(temp / "Data/New/Sub/file"))), S(Back(temp / "Data/")));
  EXPECT_EQ(S(FindExistingAncestorFolder("nothing/here")), "");
  EXPECT_TRUE(IsPathUnderFolder("\\sys\\lib\\x", "\\SYS", false));
  EXPECT_FALSE(IsPathUnderFolder("\\sys\\", "\\sys", true));
  EXPECT_FALSE(IsPathUnderFolder("\\sys\\x", "", false));
  String key, value;
  SplitRegistryKeyPath("Software\\Game\\InstallPath", key, value);
  EXPECT_EQ(S(key), "Software\\Game");
  EXPECT_EQ(S(value), "InstallPath");
  // The only separator is the leading one, so nothing is split off. Reusing the variables shows
  // that the "InstallPath" left in value is overwritten with empty text.
  SplitRegistryKeyPath("\\Software", key, value);
  EXPECT_EQ(S(key), "\\Software");
  EXPECT_EQ(S(value), "");
  String name = "a.DAT";
  ReplaceExtension(name, "dat", "tmp");
  EXPECT_EQ(S(name), "a.tmp");
  name = "a.bin";
  ReplaceExtension(name, "dat", "tmp");
  EXPECT_EQ(S(name), "a.bin");
  EXPECT_EQ(S(GetArchiveDisplayName(nullptr)), "<any>");
}

TEST(InstallerPaths, SystemFolder) {
  EXPECT_EQ(S(InstallerGetSystemFolder()), "\\usr\\");
  for (const char* inside : {"\\usr\\lib\\x.so", "\\USR\\", "\\usr\\share\\Game\\"}) {
    EXPECT_TRUE(IsInSystemFolder(inside)) << inside;
  }
  for (const char* outside : {"\\usrlocal\\", "\\home\\user\\usr\\", "usr\\x", ""}) {
    EXPECT_FALSE(IsInSystemFolder(outside)) << outside;
  }
}

// Values written out to the emulation's files, so every read goes through them.
TEST(InstallerPaths, RegistryPathsFromStoredAliasesAndTexts) {
  QuorvaneTest::InstallerTestRun run;
  QuorvaneTest::TempDir temp;
  QuorvaneTest::ClearRegistry();
  const std::string game = temp / "Apps/Game";
  fs::create_directories(game + "/Game.app");
  QuorvaneTest::WriteWholeFile(game + "/readme.txt", "x");
  fs::create_directories(temp / "Moved");
  // ASSERT_TRUE needs a function returning void; its failure leaves this lambda only, while the
  // test itself runs on.
  const auto saveText = [](const char* value, int hive, const std::string& text) {
    ASSERT_TRUE(ZRegSaveText("Software\\Game", value, hive, text.c_str()));
    ASSERT_TRUE(ZRegFlush());
  };
  // Both values point at the same bundle, so a difference in their results can come only from the
  // value name.
  ASSERT_TRUE(QuorvaneTest::RegisterFolder("Software\\Game", "InstallPath", ZRegHiveCurrentUser, game + "/Game.app"));
  ASSERT_TRUE(QuorvaneTest::RegisterFolder("Software\\Game", "Bundle", ZRegHiveCurrentUser, game + "/Game.app"));
  ASSERT_TRUE(QuorvaneTest::RegisterFolder("Software\\Game", "Gone", ZRegHiveCurrentUser, temp / "Moved"));
  // Renaming after registration leaves the stored alias without its folder at the recorded place;
  // the read must give empty text rather than follow it to Elsewhere.
  fs::rename(temp / "Moved", temp / "Elsewhere");
  saveText("InstallPath", ZRegHiveLocalMachine, S(Back(game + "/Game.app")));
  saveText("Readme", ZRegHiveCurrentUser, game + "/readme.txt");
  saveText("Missing", ZRegHiveCurrentUser, temp / "nothing");

  struct Case {
    const char* value;
    int hive;
    String expected;
  } cases[] = {
      // A bundle stands for its folder only under "InstallPath".
      {"InstallPath", ZRegHiveCurrentUser, Back(game + "/")},
      {"Bundle", ZRegHiveCurrentUser, Back(game + "/Game.app/")},
      {"InstallPath", ZRegHiveLocalMachine, Back(game + "/")},
      // Text in either separator form; a file keeps no trailing separator.
      {"Readme", ZRegHiveCurrentUser, Back(game + "/readme.txt")},
      // An alias whose folder moved, text naming nothing, a missing value, another hive.
      {"Gone", ZRegHiveCurrentUser, ""},
      {"Missing", ZRegHiveCurrentUser, ""},
      {"Nothing", ZRegHiveCurrentUser, ""},
      {"Readme", ZRegHiveLocalMachine, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(S(ReadRegistryPath("Software\\Game", c.value, c.hive)), S(c.expected)) << c.value;
  }
  EXPECT_EQ(S(ReadRegistryPathByKeyPath("Software\\Game\\InstallPath", ZRegHiveCurrentUser)), S(Back(game + "/")));
  // The last separator may be of either kind: this path splits into "Software\Game" and "Readme".
  EXPECT_EQ(S(ReadRegistryPathByKeyPath("Software\\Game/Readme", ZRegHiveCurrentUser)), S(Back(game + "/readme.txt")));
  // A key path without a value name reads nothing.
  EXPECT_EQ(S(ReadRegistryPathByKeyPath("Software\\Game\\", ZRegHiveCurrentUser)), "");
  QuorvaneTest::ClearRegistry();
}

TEST(InstallerPaths, TreeListingAndFreeSpace) {
  QuorvaneTest::InstallerTestRun run;
  QuorvaneTest::TempDir temp;
  QuorvaneTest::WriteWholeFile(temp / "a.txt", "a");
  fs::create_directories(temp / "Sub/Deeper");
  QuorvaneTest::WriteWholeFile(temp / "Sub/b.txt", "b");
  PathList files, folders;
  // With a limit of 1 the counts match the top level, a.txt and Sub, and false reports that the
  // listing is incomplete. A limit of 3 reaches Sub/b.txt and Sub/Deeper as well.
  EXPECT_FALSE(ListFolderTree(temp.Path().c_str(), files, folders, 1));
  EXPECT_EQ(files.size(), 1u);
  EXPECT_EQ(folders.size(), 1u);
  files.clear();
  folders.clear();
  EXPECT_TRUE(ListFolderTree(temp.Path().c_str(), files, folders, 3));
  EXPECT_EQ(files.size(), 2u);
  EXPECT_EQ(folders.size(), 2u);
  EXPECT_EQ(CheckFreeSpace(temp.Path().c_str(), "Game", "{DiskIsTooFullFor%s}", 0).level, InstallerStatus::kOk);
  // New/Folder does not exist yet, and no disk can offer UINT64_MAX bytes, so the answer must be a
  // full disk rather than a missing path.
  const InstallerStatus short_ = CheckFreeSpace((temp / "New/Folder").c_str(), "Game", "{DiskIsTooFullFor%s}", UINT64_MAX);
  EXPECT_EQ(short_.level, InstallerStatus::kError);
  EXPECT_EQ(short_.action.code, Action::kDiskFull);
  EXPECT_EQ(RemoveLeftoversByExtension(temp.Path().c_str(), "txt", 0).level, InstallerStatus::kOk);
  EXPECT_TRUE(fs::exists(temp / "a.txt"));
}

TEST(InstallerPaths, CanonicalPathsStayInTheirLocation) {
  QuorvaneTest::InstallerTestRun run;
  GetInstallerState().InstallPath = "\\games\\Game\\";
  String out;
  // "Data\.." cancels out and the single dot drops, leaving x\y under the install folder. The two
  // refused paths climb out: one to a sibling of Game, the other above the root.
  EXPECT_TRUE(CanonicalizeScriptPath("\\games\\Game\\Data\\..\\x\\.\\y", out));
  EXPECT_EQ(S(out), "\\games\\Game\\x\\y");
  EXPECT_FALSE(CanonicalizeScriptPath("\\games\\Game\\..\\Other\\y", out));
  EXPECT_FALSE(CanonicalizeScriptPath("\\..\\etc", out));
  EXPECT_TRUE(CanonicalizeScriptPath("\\games\\Game\\a\\\\b", out));
  EXPECT_EQ(S(out), "\\games\\Game\\a\\b");
  EXPECT_TRUE(IsProtectedFolder("\\games\\Game"));
  EXPECT_TRUE(IsProtectedFolder("\\games"));
  EXPECT_TRUE(IsProtectedFolder(""));
  EXPECT_FALSE(IsProtectedFolder("\\games\\Game\\Data"));
  GetInstallerState().InstallPath.clear();
}

TEST(InstallerPaths, UserFoldersFollowTheXdgSettings) {
  QuorvaneTest::InstallerTestRun run;
  QuorvaneTest::TempDir temp;
  QuorvaneTest::ScopedEnvironment home("HOME", temp.Path());
  QuorvaneTest::ScopedEnvironment config("XDG_CONFIG_HOME", temp / "config");
  fs::create_directories(temp / "config");
  // Only the desktop is listed, so its path is read from here with $HOME expanded, while documents
  // fall back to Documents under HOME. Neither folder is created, so the paths are given without
  // existing.
  QuorvaneTest::WriteWholeFile(temp / "config/user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n");
  EXPECT_EQ(S(InstallerGetDesktopFolder()), S(Back(temp / "Schreibtisch/")));
  EXPECT_EQ(S(InstallerGetDocumentsFolder()), S(Back(temp / "Documents/")));
}

TEST(Volumes, PermissionsAndReferences) {
  QuorvaneTest::InstallerTestRun run;
  QuorvaneTest::TempDir temp;
  EXPECT_TRUE(CheckPosixPermission((temp / "missing").c_str(), kRequestWrite, kPermissionOthers));
  fs::create_directories(temp / "Game/Sub");
  QuorvaneTest::WriteWholeFile(temp / "Game/Sub/a.dat", "a");
  QuorvaneTest::TempDir outside;
  QuorvaneTest::WriteWholeFile(outside / "elsewhere.txt", "x");
  // Mode 0600 would become 0604 if the repair followed the link placed in the game folder.
  chmod((outside / "elsewhere.txt").c_str(), 0600);
  fs::create_symlink(outside / "elsewhere.txt", temp / "Game/link");
  // Modes are set outright, so the umask the test was started with has no effect on them.
  chmod((temp / "Game").c_str(), 0755);
  chmod((temp / "Game/Sub").c_str(), 0755);
  chmod((temp / "Game/Sub/a.dat").c_str(), 0644);
  EXPECT_FALSE(CheckPosixPermission((temp / "Game").c_str(), kRequestWrite, kPermissionOthers));
  EXPECT_TRUE(CheckPosixPermission((temp / "Game").c_str(), kRequestRead, kPermissionGroup));
  GetInstallerState().InstallPath = Back(temp / "Game/");
  EXPECT_EQ(RepairInstallFolderPermissions().level, InstallerStatus::kOk);
  struct stat status;
  stat((temp / "Game/Sub").c_str(), &status);
  EXPECT_EQ(status.st_mode & 0777, 0755u);
  stat((temp / "Game/Sub/a.dat").c_str(), &status);
  EXPECT_EQ(status.st_mode & 0777, 0644u);
  // A folder other users cannot read is opened to them for reading, never for writing.
  chmod((temp / "Game").c_str(), 0700);
  chmod((temp / "Game/Sub").c_str(), 0700);
  chmod((temp / "Game/Sub/a.dat").c_str(), 0600);
  EXPECT_EQ(RepairInstallFolderPermissions().level, InstallerStatus::kOk);
  stat((temp / "Game/Sub").c_str(), &status);
  // Others gain read and search, 5, while the group digit stays 0; the file below gets read alone,
  // 4.
  EXPECT_EQ(status.st_mode & 0777, 0705u);
  stat((temp / "Game/Sub/a.dat").c_str(), &status);
  EXPECT_EQ(status.st_mode & 0777, 0604u);
  // The link's target outside the folder is left as it was.
  stat((outside / "elsewhere.txt").c_str(), &status);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  GetInstallerState().InstallPath.clear();

  FileReference reference;
  ASSERT_TRUE(PathToFSRef((temp / "Game/Sub/a.dat").c_str(), reference));
  // The expected side is made canonical since the temporary folder may itself lie behind a link.
  EXPECT_EQ(S(FSRefToPath(reference)), fs::canonical(temp / "Game/Sub/a.dat").string());
  // The old file is moved aside, not removed, so its inode cannot come back for the new one.
  fs::rename(temp / "Game/Sub/a.dat", temp / "Game/Sub/old.dat");
  QuorvaneTest::WriteWholeFile(temp / "Game/Sub/a.dat", "another file, another inode");
  EXPECT_TRUE(FSRefToPath(reference).empty()) << "a replaced file still resolves";
  const mode_t previous = umask(0);
  // ClearUmask returns the mask it found and leaves the S_IWOTH bit set: 0 comes back first, then
  // the 0002 that call left.
  EXPECT_EQ(ClearUmask(), 0u);  // even a mask of 0 no longer lets other users write
  EXPECT_EQ(ClearUmask(), static_cast<mode_t>(S_IWOTH));
  umask(022);
  EXPECT_EQ(ClearUmask(), 022u);
  // umask returns the mask it replaces, so this restores the process's earlier mask and also shows
  // that ClearUmask left 022 as it was, the 0002 bit being set already.
  EXPECT_EQ(umask(previous), 022u);
}

TEST(Volumes, FixedDisksAreNotEjectable) {
  // Whatever this machine has mounted, the root file system and /proc are not on removable media.
  EXPECT_FALSE(IsOnEjectableMedia("/proc"));
  EXPECT_FALSE(IsEjectableWholeMedia("no-such-device"));
  EXPECT_FALSE(IsEjectableWholeMedia("../sda"));
  // The callback may never run, as the machine may have no ejectable volume; when it does, the
  // volume must have a mount path.
  EnumerateEjectableVolumes(
      [](int32_t volume, const char*, void*) {
        EXPECT_FALSE(GetVolumeMountPath(volume).empty());
        return false;
      },
      nullptr);
  EXPECT_EQ(S(GetVolumeMountPath(0)), "");
  EXPECT_EQ(S(GetVolumeMountPath(1)).back(), '/');
}

}  // namespace
