// Media tests: the volumes come from a table the test fills, in place of the mounted ones.
#pragma once

#include "Operations/MediaVolumes.h"

namespace QuorvaneTest {

class MediaVolumeTable {
 public:
  MediaVolumeTable() { SetMediaVolumeSource(&Volumes); }
  ~MediaVolumeTable() {
    SetMediaVolumeSource(nullptr);
    Table().clear();
  }
  MediaVolumeTable(const MediaVolumeTable&) = delete;
  MediaVolumeTable& operator=(const MediaVolumeTable&) = delete;

  static Quorvane::STL::Vector<MediaVolume>& Table() {
    static Quorvane::STL::Vector<MediaVolume> table;
    return table;
  }

 private:
  static Quorvane::STL::Vector<MediaVolume> Volumes() { return Table(); }
};

}  // namespace QuorvaneTest
