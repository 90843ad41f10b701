/*
 * Finds the mounted ejectable volume that fits a title and a check file. The volumes come from a
 * replaceable source function, or from the system's enumeration when none is set.
 */
#include "Operations/MediaVolumes.h"

#include <atomic>

#include "ConflictManager/Volumes.h"
#include "Operations/ScriptPath.h"
#include "Quorvane/Sys/File.h"
#include "Quorvane/Sys/String.h"
#include "ScriptModel/TextUtilities.h"

namespace STL = Quorvane::STL;

namespace {

std::atomic<MediaVolumeSource> gSource{nullptr};

STL::Vector<MediaVolume> MountedVolumes() {
  STL::Vector<MediaVolume> volumes;
  EnumerateEjectableVolumes(
      [](int32_t volume, const char* name, void* userData) {
        // The lambda captures nothing so that it can serve as a plain callback; the vector travels
        // through userData.
        auto* list = static_cast<STL::Vector<MediaVolume>*>(userData);
        list->push_back(MediaVolume{STL::String(name ? name : ""), GetVolumeMountPath(volume), true});
        return false;
      },
      &volumes);
  return volumes;
}

}  // namespace

void SetMediaVolumeSource(MediaVolumeSource source) { gSource.store(source); }

STL::Vector<MediaVolume> GetMediaVolumes() {
  // Loaded once, so the null test and the call use the same pointer even if another thread changes
  // the source.
  const MediaVolumeSource source = gSource.load();
  return source != nullptr ? source() : MountedVolumes();
}

STL::String FindMediaVolume(const char* title, const char* checkFile) {
  const STL::String wanted(title ? title : "");
  const STL::String check(checkFile ? checkFile : "");
  for (const MediaVolume& volume : GetMediaVolumes()) {
    if (!volume.ejectable || volume.mountFolder.empty()) continue;
    // An empty title matches any name. The first volume to pass all tests wins.
    if (!wanted.empty() && Quorvane::String::CompareNoCase(volume.name.c_str(), wanted.c_str()) != 0) continue;
    STL::String folder = ToBackslashes(volume.mountFolder);
    if (folder.back() != '\\') folder += '\\';
    if (!check.empty()) {
      STL::String file;
      // A check file that cannot be joined to this volume rules out the volume, not the search.
      if (JoinScriptPath(folder, check, "FindMediaVolume", file).IsError()) continue;
      if (!Quorvane::File::IsPlainFile(ToForwardSlashes(file).c_str())) continue;
    }
    return folder;
  }
  return STL::String();
}
