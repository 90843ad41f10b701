// The first patch of the sample game, made the way its maker makes one. BuildSamplePatch writes:
// - "Game/": the sample game of version 2.0.0.26 as a full install leaves it, in the layout of the
//   game's data: "Data\common.VKR", the "enUS" and "deDE" language archives, a day-one patch
//   archive "Data\enUS\patch-enUS.VKR" and a backup archive of enUS, the game bundle
//   "Korrath Realms.app" (its Info.plist, its component list, and its executable, an ELF file
//   whose "QUORVANECOMPONENT" section holds the game's component record), the launcher bundle
//   and loose files;
// - "Patch/kor-patch.VKR": the patch to 2.0.1.27, signed with the sample's key
//   (SampleSigning.h) over its bytes and "ARCHIVE". It holds "patch.cmd" with version
//   conditions, the list files ("patch.lst", "revert.lst", "hdfiles.lst", "optional.lst",
//   "delete.lst", "expansiononly.lst"), patches made by bsdiff from the installed files and
//   converted to our patch forms, whole new files, and the new game executable's patch, whose
//   component section carries the new version.
// The description says what every line means, so that a reader of the patch can be checked
// against what its maker wrote.
#pragma once

#include <string>
#include <vector>

namespace QuorvaneSample {

struct SamplePatchFile {
  enum Kind { kPatched, kWholeFile, kRemoved };

  std::string target;      // the path the patch leaves, "\" form
  std::string listedPath;  // the old path as "patch.lst" gives it ("\" form); empty for removals
  std::string patchData;   // the data's name in the patch archive; empty for removals
  std::string component;   // four characters
  std::string container;   // the archive holding the old version, named in the line ("\" form); or empty
  Kind kind = kPatched;
  bool onDisk = false;      // in "hdfiles.lst"
  bool optional = false;    // in "optional.lst"
  bool revert = false;      // in "revert.lst": patched from the base archive's version
  bool noBackup = false;
  bool expansionOnly = false;  // in "expansiononly.lst": the sample game has no expansion
  // The installed archive (relative to the game folder) holding the version the patch applies to,
  // when the file lives in one; the old file in the game folder for an on-disk file.
  std::string oldArchive;
  std::string before;  // the installed contents; empty for a new file
  std::string after;   // the contents after the patch; empty for a removal
  std::string data;    // the bytes stored as patchData
};

// A file of the installed day-one patch archive that the new patch does not list: the patcher
// carries it into the new patch archive (or keeps its deletion marker).
struct SampleTakeOver {
  std::string name;     // "\" form
  std::string archive;  // relative to the game folder
  std::string contents;
  bool deletionMarker = false;
};

// The sample game at 2.0.0.26 as a full install leaves it, file by file, as BuildSamplePatch
// writes it into "Game/": the installation media install the same.
struct SampleGameFile {
  std::string name;  // "\" form, relative to its archive or to the game folder
  std::string contents;
};
struct SampleGameArchive {
  std::string path;  // relative to the game folder, "\" form
  std::vector<SampleGameFile> files;
  std::vector<std::string> deletionMarkers;  // names the archive hides
};
struct SampleGame {
  std::vector<SampleGameArchive> archives;  // by path
  std::vector<SampleGameFile> files;        // loose files of the game folder
  std::vector<SampleGameFile> leftovers;    // what playing the game left (a log, a cache), no install's
};

struct SamplePatch {
  std::string folder;
  std::string gameFolder;   // "/" form, no trailing separator
  std::string patchFolder;  // holds the patch archive
  std::string archiveName;  // "kor-patch.VKR"
  std::string archivePath;
  std::string signatureText;  // "ARCHIVE"

  std::string commands;  // the text of "patch.cmd"
  // What its commands set.
  std::string patchVersion, targetVersion, sourceVersion, component, language, launcherPath;
  std::string sourceBaseBuildNumber, destBaseBuildNumber;
  // The conditions it holds, as written, and the installed values they test.
  std::vector<std::string> conditions;
  std::string installedVersion;  // the game bundle's, "2.0.0.26"
  std::string gameApplication;   // "Korrath Realms.app"

  std::vector<std::string> installedLocales;    // what the game folder holds
  std::vector<std::string> patchedComponents;   // the installed ones the patch touches, "base" first
  std::vector<SamplePatchFile> files;
  std::vector<SampleTakeOver> takenOver;
  std::vector<std::string> deleteLines;
  // The backup archive of a locale and the loose files it holds (name "\" form, contents).
  std::string backupLocale;
  std::vector<std::pair<std::string, std::string>> backupFiles;

  // The game executable's component record before and after the patch (a component list).
  std::string oldExecutableRecord, newExecutableRecord;

  SampleGame installed;
};

// Makes the game and the patch in the folder, which must exist; false when a step fails (bsdiff,
// bspatch or objcopy missing among them).
bool BuildSamplePatch(const std::string& folder, SamplePatch* patch);

}  // namespace QuorvaneSample
