// The command file of a patch archive, "patch.cmd": which patch it is, which installation it fits
// and how its install script is to be written. One line per command, a keyword and the rest of
// the line; conditions among them (versions, product code) end the reading with a message when
// the installation does not fit. What the lines say goes into the run's PatchCommandRecord and
// into the process-wide PatchSettings.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Quorvane/Sys/Containers.h"
#include "ScriptModel/InstallerStatus.h"

namespace Quorvane::Vakra {
struct Archive;
}
class GameFolderPaths;

inline constexpr const char* kPatchCommandFileName = "patch.cmd";

// One per patch run; the same record goes through every archive's file, so a later archive's
// commands overwrite what an earlier one set.
struct PatchCommandRecord {
  int32_t patchIndex = 0;
  bool universal = false;
  Quorvane::STL::String launcherPath;  // relative to the game folder
  Quorvane::STL::String patchVersion;
  Quorvane::STL::String shortcutName;
  Quorvane::STL::String component;
  Quorvane::STL::String destBaseBuildNumber;
  Quorvane::STL::String sourceBaseBuildNumber;
  Quorvane::STL::String language;  // a four-character locale code
};

// Kept for the process; only toolsPatch is cleared at the start of every file.
struct PatchSettings {
  Quorvane::STL::String uninstallFolder;
  Quorvane::STL::String targetVersion;
  Quorvane::STL::String sourceVersion;
  bool toolsPatch = false;
  bool ignoreBackupVkr = false;
  bool fixFonts = false;
  bool allowPatchSplitting = false;
};

PatchSettings& GetPatchSettings();

enum PatchCommand : int {
  kCommandPatchIndex = 1,
  kCommandFileVersionLessThan,
  kCommandFileVersionEqualTo,
  kCommandFileVersionNotEqualTo,
  kCommandProductVersionLessThan,
  kCommandProductVersionEqualTo,
  kCommandProductVersionNotEqualTo,
  kCommandSetLauncher,
  kCommandLanguage,
  kCommandTest,
  kCommandComponentPatch,
  kCommandUniversal,
  kCommandTargetVersion,
  kCommandPatchVersion,
  kCommandClosedBetaHack,
  kCommandIgnoreBackupVkr,
  kCommandFixFonts,
  kCommandComponent,
  kCommandComponentVersionLessThan,
  kCommandComponentVersionEqualTo,
  kCommandComponentVersionNotEqualTo,
  kCommandToolsPatch,
  kCommandRepairlist,
  kCommandProductCode,
  kCommandDestBaseBuildNumber,
  kCommandKorPatchIndex,
  kCommandSourceBaseBuildNumber,
  kCommandSourceVersion,
  kCommandStandaloneBundle,
  kCommandAllowPatchSplitting,
  kCommandDontRestartLauncher,
};

// The command of a keyword (case-sensitive), or 0.
int FindPatchCommand(const char* keyword, size_t length);

// Reads the archive's "patch.cmd" (or the "externalpatchcmd" file when that option is given)
// into the record. The install path is the game folder, "\" form with a trailing "\".
InstallerStatus ParsePatchCommands(const char* installPath, Quorvane::Vakra::Archive* archive,
                                   PatchCommandRecord& record);
// The same over the file's bytes.
InstallerStatus ParsePatchCommandText(const char* installPath, const char* text, size_t length,
                                      PatchCommandRecord& record);

// A quoted path (up to the next quote) or the first word, at most 255 characters, without a
// leading "$(InstallPath)\". The path must stay inside the game folder.
InstallerStatus SetLauncher(const char* installPath, const Quorvane::STL::String& rest,
                            Quorvane::STL::String& launcherPath);
InstallerStatus SetLauncher(GameFolderPaths& game, const Quorvane::STL::String& rest,
                            Quorvane::STL::String& launcherPath);
// Exactly one word of four characters is read into the eight-byte buffer (at most four are kept);
// otherwise level 3 naming the rest.
InstallerStatus SetLanguage(const Quorvane::STL::String& rest, char code[8]);
// A code of more than four characters is refused; the installed game's own record is looked for
// with a decode type that reads nothing on this platform, so any other code is accepted.
InstallerStatus CheckProductCode(const char* installPath, const Quorvane::STL::String& code);
