// Finding an installation medium among the mounted volumes. The volumes come from a replaceable
// source: by default the ejectable mounts of the volume helpers; tests hand in a table instead of
// mounting anything.
#pragma once

#include "Quorvane/Sys/Containers.h"

struct MediaVolume {
  Quorvane::STL::String name;
  // "/" form with a trailing "/".
  Quorvane::STL::String mountFolder;
  // On an ejectable whole medium; only those count as installation media.
  bool ejectable = false;
};

using MediaVolumeSource = Quorvane::STL::Vector<MediaVolume> (*)();

// Null goes back to the mounted volumes. Set before the install thread runs.
void SetMediaVolumeSource(MediaVolumeSource source);
Quorvane::STL::Vector<MediaVolume> GetMediaVolumes();

// The first ejectable volume whose name equals the title ignoring case (any name when it is
// empty) and, when the check file is given, on which the mount folder plus the check file is a
// file: its mount folder in "\" form with a trailing "\"; else empty. A check file that is
// absolute or climbs out of the medium never matches.
Quorvane::STL::String FindMediaVolume(const char* title, const char* checkFile);
