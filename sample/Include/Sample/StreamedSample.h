// The streamed variant of the sample game, made in a folder:
// - "Big.vkr", the game's largest archive as its servers hold it (to be listed in a streaming
//   manifest and cut into part files by whoever serves it);
// - "Media", the disc: "Old.vkr", an older version of that archive, "Patch.vkr", a patch archive
//   whose "installerpatch.lst" turns some older files into the new ones (binary patches) and holds
//   some new files whole, and "InstallerFileList.xml", whose "repack_into" of type "streamvkr"
//   installs "Data\Big.vkr" into the game folder from those local sources and the servers; the
//   same script in "kor-final.VKR", the internal archive the installer program starts from.
// Of Big.vkr's files about half are also in Old.vkr unchanged, a tenth come from a patch of an
// older file, a tenth from a patch that holds the whole file, and the rest only the servers have.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace QuorvaneSample {

enum class StreamedSource { kIdentical, kPatched, kWhole, kRemote };

struct StreamedSampleOptions {
  int32_t files = 40;
  // Each file's size is drawn between these.
  uint32_t smallest = 9000;
  uint32_t largest = 120000;
  // Patches are made by bsdiff for files up to this size; larger ones of the patched share stay
  // remote.
  uint32_t largestPatched = 200000;
  uint32_t seed = 1;
  // Of every ten files, this many are in Old.vkr unchanged; of the rest one is patched, one made
  // by a whole-file patch, and the others only on the servers.
  int32_t identicalTenths = 5;
  // The patch of every patched file is made against other bytes than Old.vkr's (a patch for
  // another base).
  bool patchesForAnotherBase = false;
};

struct StreamedSampleFile {
  std::string name;
  std::string contents;
  StreamedSource source = StreamedSource::kRemote;
  // Where its stored data lies in Big.vkr.
  uint64_t storedOffset = 0;
  uint64_t storedSize = 0;
};

struct StreamedSample {
  std::string folder;
  std::string media;
  std::string fullArchive;                    // the path of Big.vkr
  std::string container = "Data\\Big.vkr";    // its name in the script and the game folder
  std::string manifestName = "Data/Big.vkr";  // its name in a manifest next to the media
  uint64_t size = 0;
  std::vector<StreamedSampleFile> files;
  std::string script;
};

// Makes the variant in the folder, which must exist; false when a step fails (bsdiff or bspatch
// missing among them).
bool BuildStreamedSample(const std::string& folder, const StreamedSampleOptions& options, StreamedSample* sample);

// What a server of the variant holds: Big.vkr in records of 16384 bytes, each followed by the hex
// digits of its MD5, cut into part files "<serverFolder>/parts/Data/Big.vkr.<n>" of four records;
// and the disc's streaming manifest "Installer.mfil" that lists Big.vkr on that server
// ("http://host:port/").
bool PublishStreamedSample(const StreamedSample& sample, const std::string& serverFolder, const std::string& location);

}  // namespace QuorvaneSample
