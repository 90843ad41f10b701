// The plan of a streamed archive install: the files of the archive that local sources can give,
// in enumeration order, each with where its stored data goes and the work order that makes it.
#pragma once

#include <cstdint>

#include "Quorvane/Sys/Containers.h"
#include "Repack/RepackRecords.h"
#include "Repack/StreamedArchive.h"

namespace Quorvane::Vakra {
struct Archive;
}

struct StreamPlanEntry {
  uint8_t digest[16] = {};
  Quorvane::STL::String name;
  int64_t dataOffset = 0;
  int64_t size = 0;
  int64_t storedSize = 0;
  WorkOrderBuilder workOrder = nullptr;
  Quorvane::Vakra::Archive* sourceArchive = nullptr;
  // At most two inputs: the file or patch, or the source and its patch.
  Quorvane::STL::String inputNames[2];
  int32_t inputChannels[2] = {};
  uint8_t inputDigests[2][16] = {};
  int32_t inputCount = 0;
};

using StreamPlan = Quorvane::STL::Vector<StreamPlanEntry>;
