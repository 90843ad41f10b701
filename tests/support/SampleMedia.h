// The sample installation media of a small game, made in a folder: a source archive written by
// our archive writer (entries stored and compressed with zlib, bzip2 and LZMA, enciphered and
// not), an Ogg file made by oggenc inside it, and the "InstallerFileList.xml" that installs them
// into an archive and loose files, sets registry values (user hive, key "SampleGame": "Folder" the
// game's Data folder, "Build" 26) and writes "Uninstall.xml".
// Tests of a whole install read the media from here and check the game folder against it.
#pragma once

#include <map>
#include <string>

namespace QuorvaneTest {

struct SampleMedia {
  std::string folder;
  std::string script;  // the text of InstallerFileList.xml
  // What the install leaves in the game's "Data\base.vkr", by entry name (WAV data is oggdec's).
  std::map<std::string, std::string> archiveFiles;
  // Loose files the install leaves in the game folder, by path inside it.
  std::map<std::string, std::string> looseFiles;
};

// Makes the media in the folder; false when a step fails (oggenc missing among them).
bool BuildSampleMedia(const std::string& folder, SampleMedia* media);

}  // namespace QuorvaneTest
