// The sample installation media of a small game, made in a folder:
// - "Data1.vkr", a source archive written by our archive writer: entries stored and compressed with
//   zlib, bzip2 and LZMA, enciphered and not, an Ogg file made by oggenc, and a patch made by
//   bsdiff in our old patch form;
// - loose files under "Loose\", one of them a bsdiff patch in our new patch form;
// - "InstallerFileList.xml", which installs them inside a disc block into the archive
//   "Data\base.vkr" and loose files with one repack of each converter kind, sets registry values
//   (user hive, key "SampleGame": "Folder" the game's Data folder, "Build" 26), makes a shortcut
//   "Sample Readme" in the game folder to its "Readme.txt", runs a repack of an entry the media
//   lack inside a nonfatal block, and writes "Uninstall.xml".
// The shortcut is made only when the condition "CreateDesktopShortcut" is set.
#pragma once

#include <map>
#include <string>

namespace QuorvaneSample {

struct SampleMedia {
  std::string folder;
  std::string script;  // the text of InstallerFileList.xml
  // What the install leaves in the game's "Data\base.vkr", by entry name; WAV data is oggdec's
  // and patched data bspatch's.
  std::map<std::string, std::string> archiveFiles;
  // Entries of "Data\base.vkr" the install marks deleted.
  std::map<std::string, std::string> deletedEntries;
  // Loose files the install leaves in the game folder, by path inside it ("/" form).
  std::map<std::string, std::string> looseFiles;
  // The shortcut's name in the game folder and the file it points to, both inside it.
  std::string shortcut;
  std::string shortcutTarget;
  // The output that the nonfatal block fails to make, and the file it asks for that the media
  // lack (a path inside the media folder, "/" form).
  std::string missingOutput;
  std::string missingInput;
};

// Makes the media in the folder, which must exist; false when a step fails (oggenc, oggdec,
// bsdiff or bspatch missing among them).
bool BuildSampleMedia(const std::string& folder, SampleMedia* media);

}  // namespace QuorvaneSample
