// The sample installation disc of a small game, made in a folder (the installation data folder):
// - "kor-final.VKR", the installer's internal archive: the start-up's configuration
//   ("InstallCD\ALL\Localization.xml", "ProductData.xml", "ProductVariant.xml",
//   "PageLocalization.xml", "PageVisuals.xml"), the install script
//   "InstallCD\InstallerFileList\InstallerFileList.xml", the release notes below "InstallCD\Notes\"
//   and the install log's page fragments below "InstallCD\Global\Unpack\InstallLogTemplate\";
// - "Data1.vkr" and "Data2.vkr", source archives written by our archive writer: entries stored and
//   compressed with zlib, bzip2 and LZMA, enciphered and not, an Ogg file made by oggenc and a
//   patch made by bsdiff in our old patch form;
// - loose files under "Loose\", one of them a bsdiff patch in our new patch form.
// The script installs the sample game at 2.0.0.26 in the layout its first patch applies to (the
// game of SamplePatch.h, entry for entry and file for file: "Data\common.VKR", the language
// archives, the game and launcher bundles, "Readme.txt"), and besides it "Data\Extras.VKR" with
// one repack of each converter kind and a few loose extras. It registers the game folder for
// patch mode (machine hive, key "Korrath Realms", "InstallPath"; "Build" 26), makes a shortcut
// "Sample Readme" to "Readme.txt" when the condition "CreateDesktopShortcut" is set, runs a repack
// of an entry the media lack inside a nonfatal block, and writes "Uninstall.xml".
#pragma once

#include <map>
#include <set>
#include <string>

#include "Sample/SamplePatch.h"

namespace QuorvaneSample {

struct SampleMedia {
  std::string folder;
  std::string internalArchive;  // folder + "/kor-final.VKR"
  std::string scriptPath;       // the script's name inside the internal archive
  std::string script;           // its text
  // Every file of the internal archive by name.
  std::map<std::string, std::string> dataFiles;
  // What the install leaves in the game's archives: archive path ("\" form, relative to the game
  // folder), then entry name and bytes. WAV data is oggdec's and patched data bspatch's.
  std::map<std::string, std::map<std::string, std::string>> archives;
  // Entries of those archives the install marks deleted.
  std::map<std::string, std::set<std::string>> deletedEntries;
  // Loose files the install leaves in the game folder, by path inside it ("/" form).
  std::map<std::string, std::string> looseFiles;
  // The shortcut's name in the game folder and the file it points to, both inside it.
  std::string shortcut;
  std::string shortcutTarget;
  // The output that the nonfatal block fails to make, and the file it asks for that the media
  // lack (a path inside the media folder, "/" form).
  std::string missingOutput;
  std::string missingInput;
  // The installed game as the sample patch expects it (a part of the above).
  SampleGame game;
};

// Makes the media in the folder, which must exist; false when a step fails (oggenc, oggdec,
// bsdiff, bspatch or objcopy missing among them).
bool BuildSampleMedia(const std::string& folder, SampleMedia* media);

// The disc's start-up files that a run on the sample patch is given besides the patch archive,
// which carries no interface texts or product data: file name, text.
std::map<std::string, std::string> SamplePatchRunFiles();

// The files of an internal archive like the disc's, with this script as its install script: the
// start-up's configuration, the release notes and the install log's page fragments; name, bytes.
std::map<std::string, std::string> SampleInternalFiles(const std::string& script);
// Writes them as an internal archive at the path (made beside it, then renamed into place).
bool WriteInternalArchive(const std::string& path, const std::map<std::string, std::string>& files);

// The install script's name inside the internal archive.
inline constexpr const char* kSampleScriptPath = "InstallCD\\InstallerFileList\\InstallerFileList.xml";

}  // namespace QuorvaneSample
